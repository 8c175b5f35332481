# Clipboard blocks are global memory blocks (GlobalAlloc and friends live with the process calls).
target_link_libraries(${area_target} PUBLIC platform_win32_process)
