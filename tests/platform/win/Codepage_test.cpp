/*
 * Checks the conversion between UTF-8 and code page 932 and the case mapping built on Windows'
 * calling rules. Failure shows as an empty optional or a 0 result, with the reason left in
 * GetLastError.
 */
#include "platform/win/Windows.h"

#include <gtest/gtest.h>

#include <string>

TEST(WinCodepage, ConvertsMicrosoftTableAndRefusesWhatItCannotRepresent) {
  // NEC and IBM extensions and the characters where Microsoft's table differs
  // from JIS must survive the round trip.
  const std::string utf8 = "①～－∥￢髙表ｱ\\";
  auto sjis = win::Utf8ToCp932(utf8);
  ASSERT_TRUE(sjis);
  EXPECT_EQ(*sjis, std::string("\x87\x40\x81\x60\x81\x7C\x81\x61\x81\xCA\xFB\xFC\x95\x5C\xB1\x5C"));
  EXPECT_EQ(win::Cp932ToUtf8(*sjis), utf8);

  // Cleared first so that the code read below must come from the failed conversion.
  win::SetLastError(0);
  EXPECT_FALSE(win::Utf8ToCp932("\xF0\x9F\x98\x80"));  // an emoji
  EXPECT_EQ(win::GetLastError(), win::ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_FALSE(win::Cp932ToUtf8("\x82"));      // a lone lead byte
  EXPECT_FALSE(win::Cp932ToUtf8("\x82\x20"));  // an invalid trail byte
  // Empty input succeeds with an empty string, which differs from the empty optional of a failure.
  EXPECT_EQ(win::Cp932ToUtf8(""), "");
}

TEST(WinCodepage, LCMapStringFollowsTheSizeProtocol) {
  const char src[] = "abc";
  // A destination size of 0 asks for the size needed and writes nothing.
  EXPECT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_UPPERCASE, src, 3, nullptr, 0), 3);
  char small[2];
  EXPECT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_UPPERCASE, src, 3, small, 2), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  char out[4] = {};
  // A length of -1 takes the source up to and including its terminator, hence 4 for "abc"; an
  // explicit length of 0 is refused.
  EXPECT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_UPPERCASE, src, -1, out, 4), 4);
  EXPECT_STREQ(out, "ABC");
  EXPECT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_UPPERCASE, src, 0, out, 4), 0);
  EXPECT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, 0x00400000 /* half-width */, src, 3, out, 4), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FLAGS);
}
