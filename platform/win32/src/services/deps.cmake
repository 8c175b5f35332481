# Creating a service needs an elevated process, which the token calls know.
target_link_libraries(${area_target} PUBLIC platform_win32_process)
