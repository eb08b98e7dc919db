/*
 * Exercises the lists, file name helpers, command line and message queue that take the place of
 * VCL's. The lists are local to their tests, but the command line and Application are shared by
 * the whole process. A test that touches those therefore leaves them empty: the argument count
 * goes back to 0 and the queue is drained.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/TestSupport.h"

using kztest::Sjis;

TEST(VclList, IndexesOutsideTheRangeRaise) {
  TList list;
  int a = 1, b = 2;
  EXPECT_THROW(list.Get(0), EListError);
  list.Insert(0, &a);  // 0 to Count is valid for Insert
  list.Insert(1, &b);
  // With two items held, 2 is the last position Insert takes, while Get and Exchange stop at index
  // 1.
  EXPECT_THROW(list.Insert(3, &a), EListError);
  EXPECT_THROW(list.Insert(-1, &a), EListError);
  list.Exchange(0, 1);
  EXPECT_EQ(list.Get(0), &b);
  EXPECT_THROW(list.Exchange(0, 2), EListError);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(0), &a);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(VclStringList, UpdateBracketAnnouncesOneChange) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&](TStringList&) { ++changes; };
  list.Add("a");
  EXPECT_EQ(changes, 1);
  list.BeginUpdate();
  list.BeginUpdate();
  list.Clear();
  list.Add("b");
  list.Add("b");
  // The brackets nest: this call closes just the inner one, so the count stays at 1. The outer
  // EndUpdate then reports the Clear and both Adds as one change.
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  list.EndUpdate();
  EXPECT_EQ(changes, 2);
  // Equal strings are both kept.
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(1), "b");
  EXPECT_THROW(list.Get(2), EListError);
}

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
  for (const Case& c : cases) {
    // The path keeps its final backslash, so path and file name joined give the input again.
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
  EXPECT_THROW(ParamStr(4), EConvertError);
  EXPECT_EQ(ParamStr(5), "");
  EXPECT_EQ(ParamStr(0), Application->ExeName());
  SetCommandLine(0, nullptr);
  EXPECT_EQ(ParamCount(), 0);
}

TEST(VclApplication, ProcessMessagesHandlesWhatHandlersPost) {
  std::vector<int> order;
  Application->PostMessage([&] {
    order.push_back(1);
    // This lands behind the message that pushes 2, which is already queued when the handler runs.
    // ProcessMessages goes on until the queue is empty, so 3 is handled in the same call.
    Application->PostMessage([&] { order.push_back(3); });
  });
  Application->PostMessage([&] { order.push_back(2); });
  Application->ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Application->PendingMessages(), 0);
}
