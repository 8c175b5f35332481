# CreateProcessA converts its texts from the ANSI code page.
target_link_libraries(${area_target} PUBLIC platform_win32_text)
