// Stepping through code page 932 text one character at a time. A lead byte
// (IsDBCSLeadByte) starts a character of two bytes; every other byte is a
// character of its own. A lead byte that ends the text starts a character
// cut short: it claims two bytes (CharLength) of which one is there
// (CharBytes). Walks that index the text step by CharBytes, so that they
// never read past its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/win/Windows.h"

namespace win {

// The bytes the character at text[i] claims: 2 for a lead byte, else 1.
// REQUIRES: i < text.size()
constexpr std::size_t CharLength(std::string_view text, std::size_t i) {
  return IsDBCSLeadByte(static_cast<BYTE>(text[i])) ? 2 : 1;
}

// The bytes of the character at text[i] that lie within text.
// REQUIRES: i < text.size()
constexpr std::size_t CharBytes(std::string_view text, std::size_t i) {
  return std::min(CharLength(text, i), text.size() - i);
}

// The length of text up to and including its last single-byte character
// that is one of delimiters (never the second byte of a double-byte
// character); 0 when there is none.
constexpr std::size_t LengthThroughLast(std::string_view text, std::string_view delimiters) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); i += CharBytes(text, i))
    if (CharLength(text, i) == 1 && delimiters.find(text[i]) != std::string_view::npos) length = i + 1;
  return length;
}

}  // namespace win
