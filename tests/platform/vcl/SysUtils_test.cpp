/*
 * Checks how file names are split and how command-line arguments are read when the text is in code
 * page 932, where a trail byte can equal a backslash.
 */
#include "platform/vcl/SysUtils.h"

#include <gtest/gtest.h>

#include "platform/vcl/Forms.h"
#include "tests/support/TestSupport.h"

using kztest::Sjis;

TEST(VclSysUtils, FileNamePartsWalkWholeCharacters) {
  const std::string kanji = Sjis("表");  // ends in the byte 0x5C
  struct Case {
    std::string name, path, file, ng;
  } cases[] = {
      {"D:\\TOOLS\\KZTYPEGEN.EXE", "D:\\TOOLS\\", "KZTYPEGEN.EXE", "D:\\TOOLS\\KZTYPEGEN.NG"},
      {"\\opt\\kz\\KZTYPEGEN", "\\opt\\kz\\", "KZTYPEGEN", "\\opt\\kz\\KZTYPEGEN.NG"},
      {"C:\\a.b\\file", "C:\\a.b\\", "file", "C:\\a.b\\file.NG"},
      {"C:\\" + kanji, "C:\\", kanji, "C:\\" + kanji + ".NG"},
      {"x.tar.gz", "", "x.tar.gz", "x.tar.NG"},
  };
  // A search by bytes for the last backslash would cut 表 in two and leave an empty file name. A
  // dot in a folder name starts no extension, and x.tar.gz loses just .gz.
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
    EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
    EXPECT_EQ(ChangeFileExt(c.name, ".NG"), c.ng) << c.name;
  }
}

TEST(VclSysUtils, ParamStrConvertsArgumentsToCodePage932) {
  const char* argv[] = {"prog", "-p", "/data/データ", "", "\xF0\x9F\x98\x80"};
  SetCommandLine(5, argv);
  EXPECT_EQ(ParamCount(), 4);
  EXPECT_EQ(ParamStr(2), Sjis("/data/データ"));
  EXPECT_EQ(ParamStr(3), "");
  // The emoji has no form in code page 932. SetCommandLine still accepts it; the error comes when
  // the argument is read.
  EXPECT_THROW(ParamStr(4), EConvertError);
  EXPECT_EQ(ParamStr(5), "");
  EXPECT_EQ(ParamStr(0), Application->ExeName());
  SetCommandLine(0, nullptr);
  EXPECT_EQ(ParamCount(), 0);
}
