// The gzip stream (zlib, window bits 31) that wraps every analytics body. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Deflates `input` (default level, memory level 8, default strategy) in 16,384-byte output
// chunks and appends the gzip stream to `output`. 1 on success, -1 on failure.
int GzipCompress(std::string_view input, std::string& output);

// Inflates the gzip stream at the start of `input` and appends what it holds to `output`; bytes
// after the stream's trailer are ignored, and a stream that stops early yields what was inflated.
// 0 on success, -1 on a dictionary request, a data error or no memory, -2 (and inflating stops)
// once more than `max_output` bytes would be appended.
int GzipDecompress(std::string_view input, std::string& output, std::size_t max_output = SIZE_MAX);
