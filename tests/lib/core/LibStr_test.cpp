/*
 * Checks string helpers that read text as code page 932 bytes, where a character takes one or two
 * bytes and the second can equal an ASCII character such as a backslash or bracket. Positions
 * count from 1, in characters for some helpers and in bytes for others. Most tests run a table of
 * cases, many built from shared constants for the awkward byte shapes.
 */
#include "lib/core/LibStr.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/support/TestSupport.h"

using kztest::Sjis;

namespace {
const std::string kHyo = Sjis("表");  // 0x95 0x5C: the trail byte is "\"
const std::string kA = Sjis("あ");    // 0x82 0xA0
const std::string kIdeoSpace = "\x81\x40";
// A lead byte without its second byte counts as one character, yet position arithmetic steps two
// bytes over it.
const std::string kLoneLead = "\x82";
}  // namespace

TEST(LibStr, CharacterPositionsAndCounts) {
  EXPECT_EQ(CharCount(""), 0);
  EXPECT_EQ(CharCount(kA), 1);
  EXPECT_EQ(CharCount("ab" + kLoneLead), 3);
  EXPECT_EQ(CharCount(kA + "b" + kHyo), 3);

  const std::string s = kA + "b" + kHyo;  // bytes: 2, 1, 2
  // Character positions below 1 act as 1, and those past the last character give the byte after
  // the end: 2 + 1 + 2 bytes, so 6.
  EXPECT_EQ(CharBytePos(s, -5), 1);
  EXPECT_EQ(CharBytePos(s, 1), 1);
  EXPECT_EQ(CharBytePos(s, 2), 3);
  EXPECT_EQ(CharBytePos(s, 3), 4);
  EXPECT_EQ(CharBytePos(s, 4), 6);
  EXPECT_EQ(CharBytePos(s, INT_MAX), 6);
  EXPECT_EQ(CharBytePos("", 3), 1);
  EXPECT_EQ(CharBytePos("a" + kLoneLead, 9), 4);  // one further than the end

  // The second argument is a byte position, the third a character count. Two characters from byte
  // 1 take 2 + 1 = 3 bytes; from byte 4 one double-byte character is left. A start outside the
  // string or a count below 1 gives 0.
  EXPECT_EQ(CharsByteCount(s, 1, 2), 3);
  EXPECT_EQ(CharsByteCount(s, 4, INT_MAX), 2);
  EXPECT_EQ(CharsByteCount(s, 6, 1), 0);
  EXPECT_EQ(CharsByteCount(s, 0, 1), 0);
  EXPECT_EQ(CharsByteCount(s, 1, 0), 0);
  EXPECT_EQ(CharsByteCount(s, 1, -1), 0);
}

TEST(LibStr, CharPosSkipsSecondBytes) {
  const std::string choon = "\x81\x5B", po = "\x83\x7C", zo = "\x83\x5D";  // ー, ポ, ゾ
  // The wanted result is a byte position, or 0 when there is no match. po and zo take four bytes,
  // so the real "|" is at 5, although the second byte of po has the same value, 0x7C.
  const struct {
    std::string s;
    char c;
    int want;
  } cases[] = {
      {"", '[', 0},
      {"a[b[", '[', 2},
      {choon, '[', 0},
      {choon + "[", '[', 3},
      {kHyo + "\\", '\\', 3},
      {po + zo + "|]", '|', 5},
      {po + zo + "|]", ']', 6},
      {"a" + kLoneLead, '\0', 0},
      {"ab" + kLoneLead + "[", '[', 0},  // the lone lead byte takes the "[" with it
  };
  for (const auto& c : cases) EXPECT_EQ(CharPos(c.s, c.c), c.want) << c.s << " " << c.c;
}

TEST(LibStr, CopiesTakeWholeCharacters) {
  const std::string s = kA + "b" + kHyo;
  // A start below 1 becomes 1 without shortening the count, so MidChars(s, -3, 2) still gives two
  // characters. RightChars counts whole characters from the end and returns the full string when
  // asked for more than there are.
  struct Case {
    std::string got, want;
  } cases[] = {
      {MidChars(s, 2, 1), "b"},
      {MidChars(s, 1, 1), kA},
      {MidChars(s, 3, 5), kHyo},
      {MidChars(s, 4, 1), ""},
      {MidChars(s, -3, 2), kA + "b"},
      {MidChars(s, 2, INT_MAX), "b" + kHyo},
      {MidChars("a" + kLoneLead, 2, 1), kLoneLead},  // clipped at the end
      {LeftChars(s, 2), kA + "b"},
      {LeftChars(s, 0), ""},
      {RightChars(s, 1), kHyo},
      {RightChars(s, 2), "b" + kHyo},
      {RightChars(s, 99), s},
      {RightChars(s, INT_MAX), s},
      {RightChars(s, 0), ""},
      {RightChars(s, INT_MIN), ""},
      {RightChars("", 1), ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  // The path's last character ends in 0x5C but is no backslash.
  EXPECT_NE(RightChars("C:\\" + kHyo, 1), "\\");
}

TEST(LibStr, TrimAndRemoveTestWholeCharactersOfTheSet) {
  const std::string spaces = " " + kIdeoSpace;
  struct Case {
    std::string got, want;
  } cases[] = {
      {TrimChars(kIdeoSpace + " a b" + kIdeoSpace + " " + kIdeoSpace, spaces), "a b"},
      {TrimChars(" x ", ""), " x "},
      {TrimLeftChars(" x ", ""), " x "},
      {TrimRightChars(" x ", ""), " x "},
      {TrimLeftChars("aab", "ab"), ""},
      {TrimRightChars("aab", "ab"), ""},
      {TrimLeftChars("  x  ", " "), "x  "},
      {TrimRightChars("  x  ", " "), "  x"},
      // 0x40 alone is "@", which the set holding only the ideographic space lacks.
      {TrimChars("@@", kIdeoSpace), "@@"},
      // A trailing character whose second byte is in the set stays whole.
      {TrimRightChars("a" + kHyo, "\\"), "a" + kHyo},
      {TrimRightChars("a" + kHyo + "\\\\", "\\"), "a" + kHyo},
      {RemoveChars("[a][" + kHyo + "]", "[]"), "a" + kHyo},
      {RemoveChars(kHyo + "\\", "\\"), kHyo},
      {RemoveChars("a" + kLoneLead, kLoneLead), "a"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(LibStr, ReplaceAllMatchesOnCharacterBoundariesWithoutOverlap) {
  // The scan goes on behind each match: in "aaa" the first two letters become "b" and the last "a"
  // stays, giving "ba". An empty search text changes nothing.
  struct Case {
    std::string s, from, to, want;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},
      {"abcabc", "b", "bb", "abbcabbc"},  // inserted text is not searched again
      {kHyo + "\\", "\\", "/", kHyo + "/"},
      {kHyo, "\\", "/", kHyo},
      {"x" + kA + kA, kA, "", "x"},
      {"", "a", "b", ""},
      {"a\"b\"", "\"", "\"\"", "a\"\"b\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceAll(c.s, c.from, c.to), c.want) << c.s;
}

TEST(LibStr, RepeatText) {
  EXPECT_EQ(RepeatText("ab", 3), "ababab");
  EXPECT_EQ(RepeatText("ab", 0), "");
  EXPECT_EQ(RepeatText("ab", -2), "");
  EXPECT_EQ(RepeatText("", 1000000), "");
}

TEST(LibStr, MapStringMapsLettersOfCodePage932Only) {
  struct Case {
    const char* in;
    std::uint32_t flags;
    const char* out;
  } cases[] = {
      {"-P", LCMAP_LOWERCASE, "-p"},
      {"d41d8cd98f00b204e9800998ecf8427e", LCMAP_UPPERCASE, "D41D8CD98F00B204E9800998ECF8427E"},
      {"ａｂｃＸＹＺ", LCMAP_UPPERCASE, "ＡＢＣＸＹＺ"},
      {"ＡＢＣｘｙｚ", LCMAP_LOWERCASE, "ａｂｃｘｙｚ"},
      {"αβΩ", LCMAP_UPPERCASE, "ΑΒΩ"},
      {"ДЖя", LCMAP_LOWERCASE, "джя"},
      {"ⅰⅱⅲ", LCMAP_UPPERCASE, "ⅠⅡⅢ"},
      {"あアｱ１1表ー", LCMAP_UPPERCASE, "あアｱ１1表ー"},
      {"C:\\表\\data", LCMAP_UPPERCASE, "C:\\表\\DATA"},
  };
  for (const Case& c : cases) EXPECT_EQ(MapString(Sjis(c.in), c.flags), Sjis(c.out)) << c.in;

  EXPECT_EQ(MapString("", LCMAP_UPPERCASE), "");
  EXPECT_EQ(MapString("ab" + kLoneLead, LCMAP_UPPERCASE), "AB" + kLoneLead);
  EXPECT_EQ(MapString("a\x82\x20z", LCMAP_UPPERCASE), "A\x82\x20Z");  // invalid pairs pass through
  EXPECT_EQ(MapString("abc", 0x00400000), "abc");                     // a flag it cannot do
  // Mapping stops at the first zero byte, so "cd" is dropped although the string's length includes
  // it.
  EXPECT_EQ(MapString(std::string("ab\0cd", 5), LCMAP_UPPERCASE), "AB");
}

TEST(LibStr, NumbersAreReadLeniently) {
  struct Case {
    std::string text;
    // What NumericChars keeps: digits, signs and points in their order, or "0" when nothing is
    // left. It does not check the form, so "1.2.3" and "5-" come through unchanged.
    std::string numeric;
    // What TextToInt makes of the raw text: malformed numbers give 0, fractions are cut toward
    // zero (-3.7 gives -3) and values out of range stop at the int32 limits.
    std::int32_t value;
  } cases[] = {
      {"", "0", 0},
      {"abc", "0", 0},
      {"1,234", "1234", 1234},
      {"12abc34", "1234", 1234},
      {"1.2.3", "1.2.3", 0},
      {"-3.7", "-3.7", -3},
      {"12.9", "12.9", 12},
      {"+5", "+5", 5},
      {"-", "-", 0},
      {"--5", "--5", 0},
      {"5-", "5-", 0},
      {".", ".", 0},
      {"7.", "7.", 7},
      {Sjis("１２３"), "0", 0},
      {Sjis("１2３"), "2", 2},
      {"\x82"
       "5",
       "0", 0},  // the 5 is the trail byte of a double-byte character
      {" 007 ", "007", 7},
      {"2147483647", "2147483647", 2147483647},
      {"-2147483648", "-2147483648", INT32_MIN},
      {"99999999999999999999", "99999999999999999999", INT32_MAX},
      {"-99999999999999999999", "-99999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumericChars(c.text), c.numeric) << c.text;
    EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
  }
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-42), "-42");
  // The smallest value has no positive counterpart in 32 bits, so negating it before writing the
  // digits would overflow.
  EXPECT_EQ(IntToText(INT32_MIN), "-2147483648");
}

TEST(LibStr, AppendHexWritesTwoDigitsForEachByte) {
  const struct {
    std::string_view bytes;
    bool upper;
    const char* hex;
  } cases[] = {
      {"", false, ""},
      {std::string_view("\0\x0F\x10\xFF", 4), false, "000f10ff"},
      {"\xAB\x5C", true, "AB5C"},
  };
  for (const auto& c : cases) {
    // The starting text shows that AppendHex keeps what out already holds.
    std::string out = "\\x";
    AppendHex(out, c.bytes, c.upper);
    EXPECT_EQ(out, std::string("\\x") + c.hex);
  }
}
