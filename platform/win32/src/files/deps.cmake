# Device paths of kernel drivers open while the driver's service runs.
target_link_libraries(${area_target} PUBLIC platform_win32_services)
