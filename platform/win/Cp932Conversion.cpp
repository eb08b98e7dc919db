// System files: posix/Codepage.cpp and windows/Codepage.cpp supply the system's table (Cp932Conversion.h).
// Code page 932 conversions, the same on both systems.
//
// Microsoft's table pairs five single bytes with code points of their own:
// 0x80 with U+0080, 0xA0 with U+F8F0 and 0xFD-0xFF with U+F8F1-U+F8F3. One
// system decodes only the first and encodes all five, the other neither, so
// they are taken here, and a name or value holding them reads and writes back
// the same everywhere. Every other character goes through the system's table,
// and an encoding stands only when it reads back to the very text it came
// from: the tables map some characters to others (U+00A5 to "\", U+301C to
// the code of U+FF5E) and drop some (the tag characters), and nothing may
// change a name or a value without saying so.
#include "platform/win/Cp932Conversion.h"

#include <algorithm>
#include <iterator>

#include "platform/win/Cp932.h"
#include "platform/win/Windows.h"

namespace win {
namespace {

constexpr unsigned char kPairBytes[] = {0x80, 0xA0, 0xFD, 0xFE, 0xFF};
constexpr char16_t kPairUnits[] = {0x0080, 0xF8F0, 0xF8F1, 0xF8F2, 0xF8F3};

template <typename T, std::size_t N>
int IndexIn(const T (&list)[N], T value) {
  const auto it = std::find(std::begin(list), std::end(list), value);
  return it == std::end(list) ? -1 : static_cast<int>(it - std::begin(list));
}

template <typename T>
std::optional<T> Refused() {
  SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  return std::nullopt;
}

// Code page 932 and UTF-8 agree on every byte below 0x80, which is all that
// most paths and names hold: those need no table.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::u16string> Cp932ToUtf16(std::string_view text) {
  std::u16string out;
  std::size_t run = 0;  // the start of the bytes the system's table still has to take
  const auto flush = [&](std::size_t end) {
    if (end == run) return true;
    auto part = system::Cp932ToUtf16(text.substr(run, end - run));
    if (part) out += *part;
    return part.has_value();
  };
  // By whole characters: 0x80 and 0xA0 are also trail bytes (81 80 is U+00D7).
  for (std::size_t i = 0; i < text.size(); i += CharBytes(text, i)) {
    if (CharLength(text, i) != 1) continue;
    const int pair = IndexIn(kPairBytes, static_cast<unsigned char>(text[i]));
    if (pair < 0) continue;
    if (!flush(i)) return Refused<std::u16string>();
    out += kPairUnits[pair];
    run = i + 1;
  }
  if (!flush(text.size())) return Refused<std::u16string>();
  return out;
}

std::optional<std::string> Utf16ToCp932(std::u16string_view text) {
  std::string out;
  std::size_t run = 0;
  const auto flush = [&](std::size_t end) {
    if (end == run) return true;
    auto part = system::Utf16ToCp932(text.substr(run, end - run));
    if (part) out += *part;
    return part.has_value();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int pair = IndexIn(kPairUnits, text[i]);
    if (pair < 0) continue;
    if (!flush(i)) return Refused<std::string>();
    out += static_cast<char>(kPairBytes[pair]);
    run = i + 1;
  }
  if (!flush(text.size())) return Refused<std::string>();
  const auto back = Cp932ToUtf16(out);
  if (!back || *back != text) return Refused<std::string>();
  return out;
}

std::optional<std::string> Cp932ToUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  const auto wide = Cp932ToUtf16(text);
  if (!wide) return std::nullopt;
  auto out = system::Utf16ToUtf8(*wide);
  if (!out) return Refused<std::string>();
  return out;
}

std::optional<std::string> Utf8ToCp932(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  const auto wide = system::Utf8ToUtf16(text);
  if (!wide) return Refused<std::string>();
  return Utf16ToCp932(*wide);
}

}  // namespace win
