# Privileges follow the process's elevation, which the token calls know.
target_link_libraries(${area_target} PUBLIC platform_win32_process)
