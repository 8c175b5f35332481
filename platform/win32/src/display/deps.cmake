# SetupAPI lays out the adapters' driver keys in the registry; the host's adapters are named from
# the PCI id database through libpci.
target_link_libraries(${area_target} PUBLIC platform_win32_registry)
pkg_check_modules(LIBPCI REQUIRED IMPORTED_TARGET libpci)
target_link_libraries(${area_target} PRIVATE PkgConfig::LIBPCI)
