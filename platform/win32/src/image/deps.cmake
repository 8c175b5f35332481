target_link_libraries(${area_target} PUBLIC platform_win32_kernel platform_win32_shell)
