// The 7-Zip kit: a library loaded from disk, an extractor and a compressor for 7z archives, and
// the kit's exception.
#pragma once

#include "bit7z/bit7zlibrary.hpp"
#include "bit7z/bitcompressor.hpp"
#include "bit7z/bitexception.hpp"
#include "bit7z/bitextractor.hpp"
#include "bit7z/bitformat.hpp"
