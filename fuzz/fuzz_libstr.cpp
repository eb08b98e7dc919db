// The string helpers over arbitrary bytes. The input is split at 0xFF bytes
// into S, Set (or Old) and New; the first byte picks counts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "lib/core/LibStr.h"

namespace {

bool IsSubstring(std::string_view whole, std::string_view part) { return whole.find(part) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int n = static_cast<std::int8_t>(data[0]);
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t cut = input.find('\xFF', start);
    parts.push_back(input.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos || parts.size() == 3) break;
    start = cut + 1;
  }
  parts.resize(3);
  const std::string_view s = parts[0], set = parts[1], replacement = parts[2];

  const int chars = CharCount(s);
  FUZZ_CHECK(chars <= static_cast<int>(s.size()));
  FUZZ_CHECK(CharBytePos(s, chars + 1) >= static_cast<int>(s.size()) + 1);
  FUZZ_CHECK(MidChars(s, 1, chars) == s);
  FUZZ_CHECK(RightChars(s, chars) == s);
  FUZZ_CHECK(IsSubstring(s, MidChars(s, n, n * 3)));
  FUZZ_CHECK(IsSubstring(s, RightChars(s, n)));
  FUZZ_CHECK(static_cast<size_t>(CharsByteCount(s, n, n)) <= s.size() + 1);

  // CharPos finds the first whole character C, on a character boundary.
  const char c = static_cast<char>(n & 0x7F);
  const int at = CharPos(s, c);
  FUZZ_CHECK(at == 0 ||
             (s[static_cast<size_t>(at) - 1] == c && CharBytePos(s, CharCount(s.substr(0, at - 1)) + 1) == at));
  FUZZ_CHECK(at != 0 || RemoveChars(s, std::string_view(&c, 1)).size() == s.size());

  const std::string trimmed = TrimChars(s, set);
  FUZZ_CHECK(IsSubstring(s, trimmed));
  FUZZ_CHECK(TrimChars(trimmed, set) == trimmed);
  FUZZ_CHECK(RemoveChars(s, set).size() <= s.size());
  FUZZ_CHECK(TrimChars(s, "") == s && RemoveChars(s, "") == s);

  const std::string replaced = ReplaceAll(s, set, replacement);
  if (set.empty()) FUZZ_CHECK(replaced == s);
  if (set == replacement) FUZZ_CHECK(replaced == s);
  FUZZ_CHECK(RepeatText(s, n % 8).size() == (n % 8 > 0 ? s.size() * static_cast<size_t>(n % 8) : 0));

  for (std::uint32_t flags : {LCMAP_LOWERCASE, LCMAP_UPPERCASE}) {
    const std::string mapped = MapString(s, flags);
    if (s.find('\0') == std::string_view::npos) FUZZ_CHECK(mapped.size() == s.size());
  }

  const std::string numeric = NumericChars(s);
  FUZZ_CHECK(!numeric.empty());
  FUZZ_CHECK(TextToInt(numeric) == TextToInt(s));
  (void)IntToText(TextToInt(s));
  return 0;
}
