# Creating a service needs an elevated process, which the token calls know; the probe driver's
# answer follows the processor's firmware flag.
target_link_libraries(${area_target} PUBLIC platform_win32_process platform_win32_sysinfo)
