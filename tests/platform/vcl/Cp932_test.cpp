#include "platform/win/Cp932.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/vcl/SysUtils.h"
#include "platform/win/Converter.h"
#include "tests/support/TestSupport.h"

using kztest::Sjis;

namespace {

// The text in a buffer of exactly its size, so that the sanitizer catches a
// read one byte past the end.
class Exact {
 public:
  explicit Exact(std::string_view text) : bytes_(std::make_unique<char[]>(text.size())), size_(text.size()) {
    std::memcpy(bytes_.get(), text.data(), text.size());
  }
  std::string_view View() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

}  // namespace

TEST(WinCp932, StepsAWholeCharacterAndNeverPastTheEnd) {
  const std::string hyo = Sjis("表");  // 0x95 0x5C: the second byte looks like "\"
  struct Case {
    std::string text;
    std::size_t at, length, bytes;
  } cases[] = {
      {"a", 0, 1, 1},        {hyo, 0, 2, 2},
      {hyo, 1, 1, 1},      // a trail byte read on its own is a character of one byte
      {"a\x81", 1, 2, 1},  // a lead byte that ends the text is cut short
      {"\xE0", 0, 2, 1},     {"\xFC\x40", 0, 2, 2},
      {"\xA0\xFD", 0, 1, 1},  // neither is a lead byte
  };
  for (const Case& c : cases) {
    const Exact text(c.text);
    EXPECT_EQ(win::CharLength(text.View(), c.at), c.length) << c.text;
    EXPECT_EQ(win::CharBytes(text.View(), c.at), c.bytes) << c.text;
  }
}

TEST(WinCp932, FindsTheLastDelimiterThatIsACharacterOfItsOwn) {
  const std::string hyo = Sjis("表");
  struct Case {
    std::string text;
    std::size_t length;
  } cases[] = {
      {"", 0},          {"name", 0},        {"a\\b\\c", 4},
      {"a/b", 2},       {"dir\\" + hyo, 4},  // 表's second byte is no separator
      {hyo + "\\x", 3}, {"dir\\\x81", 4},    // a lone lead byte at the end
      {"dir\x81\\", 0},                      // the lead byte takes the "\" as its second byte
  };
  for (const Case& c : cases) {
    const Exact text(c.text);
    EXPECT_EQ(win::LengthThroughLast(text.View(), "\\/"), c.length) << c.text;
  }
}

// The path helpers on names that end in a lead byte: whole characters, no
// byte read beyond the name.
TEST(WinCp932, PathHelpersTakeANameThatEndsInALeadByte) {
  const Exact name("C:\\data\\x.\x81");
  EXPECT_EQ(ExtractFilePath(name.View()), "C:\\data\\");
  EXPECT_EQ(ExtractFileName(name.View()), "x.\x81");
  EXPECT_EQ(ChangeFileExt(name.View(), ".ID"), "C:\\data\\x.ID");
  const Exact folder("C:\\data\\\x95");
  EXPECT_EQ(ExtractFilePath(folder.View()), "C:\\data\\");
}

TEST(WinConverter, ConvertsWholeTextsAndTellsWhereItFailed) {
  win::Converter toUtf8("UTF-8", "CP932");
  ASSERT_TRUE(toUtf8.Valid());
  EXPECT_EQ(toUtf8.Convert(Sjis("①～表")), "①～表");
  EXPECT_EQ(toUtf8.Convert(""), "");
  std::size_t failedAt = 99;
  EXPECT_EQ(toUtf8.Convert("ab\x81", &failedAt), std::nullopt);  // cut short
  EXPECT_EQ(failedAt, 2u);
  win::Converter toCp932("CP932", "UTF-8");
  EXPECT_EQ(toCp932.Convert("x😀", &failedAt), std::nullopt);  // no code page 932 form: never "?"
  EXPECT_EQ(failedAt, 1u);
  win::Converter moved = std::move(toCp932);
  EXPECT_EQ(moved.Convert("表"), Sjis("表"));
  EXPECT_FALSE(win::Converter("CP932", "NO-SUCH-CODESET").Valid());
  EXPECT_EQ(win::Converter("CP932", "NO-SUCH-CODESET").Convert("a"), std::nullopt);
}
