#include "platform/win/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<char32_t> Chars(std::string_view text) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size();) chars.push_back(win::NextUtf8Char(text, i));
  return chars;
}

}  // namespace

TEST(WinUtf8, StepsOneCharacterAtATime) {
  const struct {
    std::string_view text;
    std::vector<char32_t> chars;
  } cases[] = {
      {"a\x7F", {U'a', 0x7F}},
      {"\xC3\xA9\xE8\xA1\xA8\xF0\x9F\x98\x80", {U'é', U'表', 0x1F600}},
      // Bytes that start no character stand alone, also a lead byte the text
      // cuts short, so that a walk never reads past the end.
      {"\x80\xBF\xF8\xFF", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"x\xE8\xA1", {U'x', 0xFFFD, 0xFFFD}},
      {"\xF0\x9F\x98", {0xFFFD, 0xFFFD, 0xFFFD}},
      {std::string_view("\0\xC3\xA9", 3), {0, U'é'}},
  };
  for (const auto& c : cases) EXPECT_EQ(Chars(c.text), c.chars) << testing::PrintToString(std::string(c.text));
}

TEST(WinUtf8, LeadBytesClaimTheirLength) {
  const std::pair<unsigned char, std::size_t> cases[] = {{0x41, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2},
                                                         {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 1}};
  for (auto [lead, length] : cases) EXPECT_EQ(win::Utf8CharLength(lead), length) << int{lead};
}
