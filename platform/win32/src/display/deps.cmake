# SetupAPI lays out the adapters' driver keys in the registry.
target_link_libraries(${area_target} PUBLIC platform_win32_registry)
