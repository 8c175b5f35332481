# SIDs are laid out and measured by the account calls.
target_link_libraries(${area_target} PUBLIC platform_win32_account)
