target_link_libraries(${area_target} PUBLIC platform_win32_text platform_win32_files platform_win32_sysinfo ${CMAKE_DL_LIBS})
