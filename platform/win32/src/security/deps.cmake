# SIDs are laid out and measured by the account calls; named security descriptors are LocalAlloc
# blocks of the process area.
target_link_libraries(${area_target} PUBLIC platform_win32_account platform_win32_process)
