# GetProcessTimes names processes by their handles; GetSystemDirectoryW links the platform's
# system programs (wmic, dxdiag, rundll32, clip) into a root's system folder.
target_link_libraries(${area_target} PUBLIC platform_win32_process)
target_compile_definitions(${area_target} PRIVATE CORVANE_WMIC_PROGRAM="$<TARGET_FILE:platform_wmic_tool>")
add_dependencies(${area_target} platform_wmic_tool)
target_compile_definitions(${area_target} PRIVATE CORVANE_DXDIAG_PROGRAM="$<TARGET_FILE:platform_dxdiag_tool>")
add_dependencies(${area_target} platform_dxdiag_tool)
target_compile_definitions(${area_target} PRIVATE CORVANE_RUNDLL32_PROGRAM="$<TARGET_FILE:platform_rundll32_tool>")
add_dependencies(${area_target} platform_rundll32_tool)
target_compile_definitions(${area_target} PRIVATE CORVANE_CLIP_PROGRAM="$<TARGET_FILE:platform_clip_tool>")
add_dependencies(${area_target} platform_clip_tool)
