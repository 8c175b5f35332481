// A data section of the executable image that every process running the same executable file
// shares (on Windows a section marked read/write/shared). Here it is a named file mapping keyed
// by the executable's full path and the section name, zero-filled when no process of that file
// holds it; it stays mapped until the process ends. Thread-safe.
#pragma once

#include <cstddef>

// The section's bytes, or null when it cannot be mapped. Every call with the same name returns
// the same address within a process.
void* SharedImageSection(const char* section_name, std::size_t size);
