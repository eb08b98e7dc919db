// System files: posix/Codepage.cpp and windows/Codepage.cpp supply the system's table (Cp932Conversion.h).
// Code page 932 conversions, the same on both systems.
//
// Microsoft's table pairs five single bytes with code points of their own:
// 0x80 with U+0080, 0xA0 with U+F8F0 and 0xFD-0xFF with U+F8F1-U+F8F3. One
// system decodes only the first and encodes all five, the other neither, so
// they are taken here, and a name or value holding them reads and writes back
// the same everywhere. Every other character goes through the system's table,
// and an encoding stands only when it reads back as the very text it came
// from: the tables map some characters to others (U+00A5 to "\", U+301C to
// the code of U+FF5E) and drop some (the tag characters), and nothing may
// change a name or a value without saying so.
#include <algorithm>
#include <iterator>

#include "platform/win/Cp932.h"
#include "platform/win/Cp932Conversion.h"
#include "platform/win/Utf8.h"
#include "platform/win/Windows.h"

namespace win {
namespace {

constexpr char kPairBytes[] = {'\x80', '\xA0', '\xFD', '\xFE', '\xFF'};
constexpr std::string_view kPairUtf8[] = {"\xC2\x80", "\xEF\xA3\xB0", "\xEF\xA3\xB1", "\xEF\xA3\xB2", "\xEF\xA3\xB3"};

template <typename T, std::size_t N>
int IndexIn(const T (&list)[N], T value) {
  const auto it = std::find(std::begin(list), std::end(list), value);
  return it == std::end(list) ? -1 : static_cast<int>(it - std::begin(list));
}

std::optional<std::string> Refused() {
  SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  return std::nullopt;
}

// Code page 932 and UTF-8 agree on every byte below 0x80, which is all that
// most paths and names hold: those need no table.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Converts text a character at a time: ASCII, the same in both forms, as it
// is; the paired characters by pairOf (the index of the pair that the
// character at text[i], of length n, is, or -1); the runs of the rest each
// through the system's table in one call. Where a character starts, a byte
// below 0x80 is a character of its own in both forms.
template <typename Step, typename PairOf, typename Table>
std::optional<std::string> Convert(std::string_view text, Step step, PairOf pairOf, Table table) {
  std::string out;
  std::size_t run = 0;  // the start of the bytes the system's table still has to take
  const auto flush = [&](std::size_t end) {
    if (end == run) return true;
    auto part = table(text.substr(run, end - run));
    if (part) out += *part;
    return part.has_value();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      if (!flush(i)) return std::nullopt;
      const std::size_t start = i;
      while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
      out.append(text, start, i - start);
      run = i;
      continue;
    }
    const std::size_t n = std::min(step(text, i), text.size() - i);
    const auto pair = pairOf(text.substr(i, n));
    if (pair) {
      if (!flush(i)) return std::nullopt;
      out += *pair;
      run = i + n;
    }
    i += n;
  }
  if (run == 0) return table(text);  // nothing but the table's characters: one call, no copy
  if (!flush(text.size())) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> Cp932ToUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  // By whole characters: 0x80 and 0xA0 are also trail bytes (81 80 is U+00F7).
  auto out = Convert(
      text, CharLength,
      [](std::string_view c) -> std::optional<std::string_view> {
        const int pair = c.size() == 1 ? IndexIn(kPairBytes, c[0]) : -1;
        if (pair < 0) return std::nullopt;
        return kPairUtf8[pair];
      },
      system::Cp932ToUtf8);
  return out ? out : Refused();
}

std::optional<std::string> Utf8ToCp932(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  // The paired code points all begin with one of these.
  const bool paired =
      text.find("\xC2\x80") != std::string_view::npos || text.find("\xEF\xA3") != std::string_view::npos;
  auto out =
      !paired ? system::Utf8ToCp932(text)
              : Convert(
                    text,
                    [](std::string_view t, std::size_t i) { return Utf8CharLength(static_cast<unsigned char>(t[i])); },
                    [](std::string_view c) -> std::optional<std::string_view> {
                      const int pair = c.size() > 1 ? IndexIn(kPairUtf8, c) : -1;
                      if (pair < 0) return std::nullopt;
                      return std::string_view(&kPairBytes[pair], 1);
                    },
                    system::Utf8ToCp932);
  // Text that is not well-formed UTF-8 never reads back as itself either.
  if (!out) return Refused();
  const auto back = Cp932ToUtf8(*out);
  if (!back || *back != text) return Refused();
  return out;
}

}  // namespace win
