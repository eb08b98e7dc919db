/*
 * Checks the conversion between UTF-8 and code page 932 both ways, then the case mapping and
 * buffer rules of LCMapStringA. One table of pairs is encoded and, where a row has bytes, decoded
 * again; a second table is only decoded, since it also holds codes that are read but not written.
 * The recorded table, when it is there, joins the parts: a code is mapped, decoded and encoded
 * again. Refusals are told by an empty result together with the last error, which the loops clear
 * before the call.
 */
#include "platform/win/Windows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A case of both directions: text in UTF-8 and its bytes in code page 932;
// a null side is refused. Both systems run the same table, so where they
// differ one of them fails.
struct Pair {
  // Null in a row of kDecodes: the bytes must be refused.
  const char* utf8;
  // Null in a row of kEncodes: the text has no bytes that would read back as the same text.
  const char* cp932;
  const char* what;
};

// Literals are split before a letter such as b, which a hex escape would otherwise take as one
// more digit.
const Pair kEncodes[] = {
    // NEC and IBM extensions and the characters where Microsoft's table
    // differs from JIS.
    {"①～－∥￢髙表ｱ\\", "\x87\x40\x81\x60\x81\x7C\x81\x61\x81\xCA\xFB\xFC\x95\x5C\xB1\x5C", "Microsoft's table"},
    {"≒纊", "\x81\xE0\xFA\x5C", "a character with two codes takes the preferred one"},
    {"\xEE\x80\x80", "\xF0\x40", "the user-defined area (U+E000)"},
    // The five single bytes paired with code points of their own.
    {"\xC2\x80", "\x80", "U+0080"},
    {"a\xEF\xA3\xB0"
     "b\xEF\xA3\xB1\xEF\xA3\xB2\xEF\xA3\xB3",
     "a\xA0"
     "b\xFD\xFE\xFF",
     "U+F8F0-U+F8F3"},
    // Characters that a table would make into others, or drop.
    {"a¥b", nullptr, "U+00A5 is no backslash"},
    {"データ〜旧", nullptr, "U+301C is no U+FF5E"},
    {"−", nullptr, "U+2212"},
    {"‖", nullptr, "U+2016"},
    {"¢", nullptr, "U+00A2"},
    {"£", nullptr, "U+00A3"},
    {"¬", nullptr, "U+00AC"},
    {"—", nullptr, "U+2014"},
    {"‾", nullptr, "U+203E"},
    {"データ～旧\xF3\xA0\x81\x81", nullptr, "a tag character (U+E0041)"},
    {"\xF0\x9F\x98\x80", nullptr, "an emoji"},
    {"\xED\xA0\x80", nullptr, "a surrogate written in UTF-8"},
    {"\xC3", nullptr, "UTF-8 cut short"},
};

// Several codes may read as one character: ED 40 and FA 5C both give 纊, but kEncodes expects only
// FA 5C to be written.
const Pair kDecodes[] = {
    {"纊", "\xED\x40", "the IBM extension chosen by NEC"},
    {"纊", "\xFA\x5C", "the IBM extension"},
    {"≒", "\x87\x90", "NEC's row 13"},
    {"\xC2\x80\xEF\xA3\xB0\xEF\xA3\xB1\xEF\xA3\xB2\xEF\xA3\xB3", "\x80\xA0\xFD\xFE\xFF", "the five paired bytes"},
    {"÷□", "\x81\x80\x81\xA0", "0x80 and 0xA0 as trail bytes"},
    {"x表-ｱ\\y\xC2\x80z", "x\x95\x5C-\xB1\x5Cy\x80z", "ASCII between the characters, \"\\\" also as a trail byte"},
    {"\xEE\x9D\x97", "\xF9\xFC", "the last user-defined code (U+E757)"},
    {nullptr, "\x82", "a lone lead byte"},
    {nullptr, "\x82\x20", "an invalid trail byte"},
    {nullptr, "ab\x82 cd", "an invalid trail byte between ASCII"},
    {nullptr, "\x85\x40", "a code the table does not define"},
    {nullptr, "\x81\xFD", "0xFD as a trail byte"},
    {nullptr, "a\x81", "a lead byte at the end"},
};

std::string Hex(const std::optional<std::string>& bytes) {
  if (!bytes) return "(refused)";
  std::string out;
  char b[4];
  // Where char is signed, 0x95 would be widened to FFFFFF95; unsigned char keeps it to the two
  // digits that b has room for.
  for (unsigned char c : *bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

}  // namespace

TEST(WinCodepage, EncodesOnlyWhatReadsBackTheSame) {
  for (const Pair& c : kEncodes) {
    // Cleared so that the check below sees this call's error and not one left by the row before.
    win::SetLastError(0);
    const auto sjis = win::Utf8ToCp932(c.utf8);
    if (c.cp932 == nullptr) {
      EXPECT_FALSE(sjis) << c.what << ": " << Hex(sjis);
      EXPECT_EQ(win::GetLastError(), win::ERROR_NO_UNICODE_TRANSLATION) << c.what;
      continue;
    }
    // Compared as hex so that a failure prints readable bytes; a refused text gives "(refused)",
    // which matches no row.
    EXPECT_EQ(Hex(sjis), Hex(std::string(c.cp932))) << c.what;
  }
}

TEST(WinCodepage, DecodesEveryCodeTheTableDefines) {
  for (const Pair& c : kEncodes) {
    if (c.cp932 == nullptr) continue;
    EXPECT_EQ(win::Cp932ToUtf8(c.cp932), std::string(c.utf8)) << c.what;
  }
  for (const Pair& c : kDecodes) {
    win::SetLastError(0);
    const auto utf8 = win::Cp932ToUtf8(c.cp932);
    if (c.utf8 == nullptr) {
      // The message is built only when the check fails, and then utf8 holds a text to print.
      EXPECT_FALSE(utf8) << c.what << ": " << *utf8;
      EXPECT_EQ(win::GetLastError(), win::ERROR_NO_UNICODE_TRANSLATION) << c.what;
    } else {
      EXPECT_EQ(utf8, std::string(c.utf8)) << c.what;
    }
  }
  // An empty text converts to an empty text; it is not a refusal.
  EXPECT_EQ(win::Cp932ToUtf8(""), "");
}

// The double-byte codes as the system's LCMapStringA maps them, recorded
// under a Japanese locale: "CODE UPPER LOWER" in hexadecimal, a line each.
TEST(WinCodepage, LCMapStringGivesTheSystemsBytesForEveryDoubleByteCode) {
  std::ifstream in(std::string(KZ_REFERENCE_DIR) + "/lcmap932.txt");
  if (!in) GTEST_SKIP() << "no recorded table at " << KZ_REFERENCE_DIR;
  int lines = 0, differ = 0;
  std::string code, upper, lower;
  while (in >> code >> upper >> lower) {
    ++lines;
    // Two digits make a byte: "8260" gives 0x82 0x60.
    const auto bytes = [](const std::string& hex) {
      std::string out;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      return out;
    };
    const std::string src = bytes(code);
    // Room for the two bytes alone, without a terminator, so the strings below are built with
    // their length.
    char up[2], low[2];
    ASSERT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_UPPERCASE, src.data(), 2, up, 2), 2);
    ASSERT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_LOWERCASE, src.data(), 2, low, 2), 2);
    const bool same = std::string(up, 2) == bytes(upper) && std::string(low, 2) == bytes(lower);
    // The count goes on past ten, but only the first ten differences are printed.
    if (!same && ++differ <= 10)
      ADD_FAILURE() << code << ": upper " << Hex(std::string(up, 2)) << "lower " << Hex(std::string(low, 2))
                    << "where the system gives " << upper << " " << lower;
    // Every code the system decodes reads, and reads back as its preferred code.
    const auto utf8 = win::Cp932ToUtf8(src);
    ASSERT_TRUE(utf8) << code;
    // The code itself is not what to compare with: ED 40 reads back as FA 5C, the preferred code.
    const auto back = win::Utf8ToCp932(*utf8);
    EXPECT_TRUE(back == bytes(upper) || back == bytes(lower)) << code << " reads back as " << Hex(back);
  }
  // The loop ends at the first failed read, so a cut or empty table shows up here.
  EXPECT_EQ(lines, 9604);
  EXPECT_EQ(differ, 0);
}

TEST(WinCodepage, LCMapStringFollowsTheSizeProtocol) {
  const char src[] = "abc";
  // A size of 0 asks for the space needed: 3 bytes, as the source was given without its
  // terminator.
  EXPECT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_UPPERCASE, src, 3, nullptr, 0), 3);
  char small[2];
  EXPECT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_UPPERCASE, src, 3, small, 2), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  char out[4] = {};
  // With -1 the source runs to its terminator, which is mapped and counted too: 3 + 1 = 4.
  EXPECT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_UPPERCASE, src, -1, out, 4), 4);
  EXPECT_STREQ(out, "ABC");
  EXPECT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, win::LCMAP_UPPERCASE, src, 0, out, 4), 0);
  EXPECT_EQ(win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, 0x00400000 /* half-width */, src, 3, out, 4), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FLAGS);
}
