// The case tables of code page 932's double-byte codes, the one part of
// LCMapStringA that each system builds on its own (posix/Codepage.cpp,
// windows/Codepage.cpp).
#pragma once

#include <vector>

#include "platform/win/Windows.h"

namespace win {

// Indexed by (lead << 8) | trail; a code with no other case, or whose other
// case is no double-byte code of the page, maps to itself. Built on first
// use, which takes a few milliseconds.
const std::vector<WORD>& DoubleByteCaseTable(bool toLower);

}  // namespace win
