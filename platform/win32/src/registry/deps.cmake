target_link_libraries(${area_target} PUBLIC SQLiteCpp SQLite::SQLite3 platform_win32_text)
