# The host's wireless interfaces are asked over nl80211 (generic netlink).
pkg_check_modules(LIBNL_GENL REQUIRED IMPORTED_TARGET libnl-genl-3.0)
target_link_libraries(${area_target} PRIVATE PkgConfig::LIBNL_GENL)
