#include "tool/UnitMain.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <vector>

#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"
#include "tests/support/TestSupport.h"

using kztest::Sjis;

namespace {

struct Parsed {
  bool ok;
  std::string path, file;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "KZTYPEGEN");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  SetCommandLine(static_cast<int>(argv.size()), argv.data());
  Parsed p;
  p.ok = ParseCommandLine(p.path, p.file);
  return p;
}

}  // namespace

TEST(UnitMain, ParseCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string path, file;
  } cases[] = {
      {{"-p", "C:\\DATA"}, true, "C:\\DATA\\", ""},
      {{"-P", "C:\\DATA"}, true, "C:\\DATA\\", ""},
      {{"-p", "C:\\DATA\\"}, true, "C:\\DATA\\", ""},
      {{"-p", "C:\\DATA", "-F", "C:\\out.txt"}, true, "C:\\DATA\\", "C:\\out.txt"},
      {{"-p", "C:\\A", "-p", "C:\\B"}, true, "C:\\B\\", ""},
      {{"-p", "-f", "X"}, true, "-f\\", ""},
      {{"-p", "C:\\DATA", "-f"}, true, "C:\\DATA\\", ""},
      {{"/p", "C:\\DATA"}, false, "", ""},
      {{}, false, "", ""},
      {{"-p"}, false, "", ""},
      {{"-p", ""}, false, "", ""},
      {{"", "-p", "C:\\DATA"}, false, "", ""},
      {{"-p", "C:\\DATA", "", "-f", "X"}, true, "C:\\DATA\\", ""},
      {{"junk", "-p", "/srv/db", "more"}, true, "/srv/db\\", ""},
      {{"-p", " \t "}, false, " \t \\", ""},
      {{"-p", "\\"}, true, "\\", ""},
      {{"-f", "out", "-p", "データ"}, true, Sjis("データ\\"), "out"},
      {{"-p", "表"}, true, Sjis("表") + "\\", ""},  // the trail byte 0x5C is no backslash
      {{"-ｐ", "C:\\DATA"}, false, "", ""},         // a full-width letter is another option
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(p.ok, c.ok) << shown;
    EXPECT_EQ(p.path, c.path) << shown;
    EXPECT_EQ(p.file, c.file) << shown;
  }
}

TEST(UnitMain, ArgumentThatCodePage932CannotHoldIsAnError) {
  std::vector<const char*> argv{"KZTYPEGEN", "-p", "/srv/\xF0\x9F\x98\x80"};
  SetCommandLine(3, argv.data());
  std::string path, file;
  EXPECT_THROW(ParseCommandLine(path, file), EConvertError);
}

TEST(UnitMain, MarkerFileBesideTheExecutable) {
  win::testing::SetModuleFileName("D:\\TOOLS\\KZTYPEGEN.EXE");
  EXPECT_EQ(MarkerFileName(), "D:\\TOOLS\\KZTYPEGEN.NG");

  kztest::ScratchFolder dir;
  win::testing::SetModuleFileName(dir.Win() + "KZTYPEGEN");
  EXPECT_EQ(MarkerFileName(), dir.Win() + "KZTYPEGEN.NG");
  const std::string marker = dir.Native() + "/KZTYPEGEN.NG";
  dir.Write("KZTYPEGEN.NG", "left from an earlier run");
  CreateMarkerFile();
  EXPECT_EQ(std::filesystem::file_size(marker), 0u);
  DeleteMarkerFile();
  EXPECT_FALSE(std::filesystem::exists(marker));
  DeleteMarkerFile();  // a missing marker is no error

  // A folder in the marker's place, and (on POSIX, where folder modes
  // exist) a folder the user may not write.
  dir.MakeDir("KZTYPEGEN.NG");
  EXPECT_THROW(CreateMarkerFile(), EInOutError);
  std::filesystem::remove(marker);
#ifndef _WIN32
  if (geteuid() != 0) {  // root writes anywhere
    chmod(dir.Native().c_str(), 0555);
    EXPECT_THROW(CreateMarkerFile(), EInOutError);
    chmod(dir.Native().c_str(), 0755);
  }
#endif
  win::testing::SetModuleFileName("");
}

// The texts are kept in code page 932: each is the conversion of its text.
TEST(UnitMain, TheTitleAndTheFormsTextsAreTheirCodePage932Form) {
  EXPECT_EQ(ApplicationTitle(), Sjis("データベース識別ファイル作成ツール"));
  TFrmMain form(nullptr);
  EXPECT_EQ(form.Caption, Sjis("ＫＺシステムデータベース識別データ作成"));
  EXPECT_EQ(form.Font.Name, Sjis("ＭＳ Ｐゴシック"));
}
