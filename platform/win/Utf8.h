// UTF-8 one character at a time: appending one, and stepping through text,
// both the converter's output, which is well-formed, and stored bytes shown
// as they are, which need not be. In stepping, a byte that starts no
// character (ASCII aside), and a lead byte whose character the text cuts
// short, stand alone as U+FFFD; the bytes after a lead byte are taken as they
// come, not checked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace win {

// The bytes of the character that lead starts: 2 to 4 for a lead byte of
// UTF-8, 1 for any other byte.
constexpr std::size_t Utf8CharLength(unsigned char lead) {
  return lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC0 && lead <= 0xDF ? 2 : 1;
}

// The character at text[i], i moved past it.
// REQUIRES: i < text.size()
constexpr char32_t NextUtf8Char(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t n = Utf8CharLength(lead);
  if (n == 1 || i + n > text.size()) {
    ++i;
    return lead < 0x80 ? lead : 0xFFFD;
  }
  char32_t c = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += n;
  return c;
}

// Appends c as UTF-8.
// REQUIRES: c <= 0x10FFFF
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace win
