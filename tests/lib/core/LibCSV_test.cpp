/*
 * Checks how TCSVList turns a CSV line into items and back, and how single fields are read with
 * defaults. Split and Join wrap the two directions, so most cases are plain tables of input and
 * expected result. Reading is looser than writing: tabs also separate, and blanks before an item
 * are dropped.
 */
#include "lib/core/LibCSV.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/TestSupport.h"

namespace {

std::vector<std::string> Items(const TCSVList& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Get(i));
  return items;
}

std::vector<std::string> Split(std::string_view line) {
  TCSVList list;
  list.SetCSVText(line);
  return Items(list);
}

std::string Join(const std::vector<std::string>& items, bool forceQuote = false) {
  TCSVList list;
  list.ForceQuote = forceQuote;
  for (const auto& item : items) list.Add(item);
  return list.GetCSVText();
}

using V = std::vector<std::string>;

}  // namespace

TEST(LibCSV, SplittingRules) {
  // A two-byte Shift_JIS character, to show that the scanner keeps its bytes together.
  const std::string hyo = kztest::Sjis("表");
  struct Case {
    // A trailing comma adds no empty item, though a leading or doubled one does. A closing quote
    // ends its item even without a comma, so \"ab\"cd gives ab and cd. A zero byte ends the line.
    std::string line;
    V items;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"\"\"", {""}},
      {"a,b,", {"a", "b"}},
      {"a,b, \t", {"a", "b"}},
      {",a", {"", "a"}},
      {"a,,b", {"a", "", "b"}},
      {"a, ,b", {"a", "", "b"}},
      {"  a b ,c", {"a b ", "c"}},
      {"a\tb", {"a", "b"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"ab\"cd,e", {"ab", "cd", "e"}},
      {"\"ab", {"ab"}},
      {"\"a\"\"b", {"a\"b"}},
      {"R,101,00020", {"R", "101", "00020"}},
      {hyo + "," + hyo + "\"", {hyo, hyo + "\""}},
      {"\"" + hyo + "\"", {hyo}},
      {std::string("a,b\0,c", 6), {"a", "b"}},
      {"a\x82", {"a\x82"}},  // a lone lead byte at the end stays in the field
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.items) << c.line;
}

TEST(LibCSV, JoiningRules) {
  struct Case {
    // A single empty item is written as a quoted pair, since an empty line would read back as no
    // items.
    V items;
    bool forceQuote;
    std::string line;
  } cases[] = {
      {{}, false, ""},
      {{""}, false, "\"\""},
      {{""}, true, "\"\""},
      {{"a b", "c"}, false, "\"a b\",c"},
      {{"a", ""}, false, "a,"},
      {{"a", ""}, true, "\"a\",\"\""},
      {{"say \"hi\""}, false, "\"say \"\"hi\"\"\""},
      {{"x,y", "tab\t"}, false, "\"x,y\",\"tab\t\""},
      {{"R", "101", "00020"}, false, "R,101,00020"},
  };
  for (const Case& c : cases) EXPECT_EQ(Join(c.items, c.forceQuote), c.line) << c.line;

  // What GetCSVText writes, SetCSVText reads back (an item that starts or
  // ends with blanks is quoted, so they survive).
  const V items{" lead", "trail ", "in\"side", "", "x,y", "\x01", "plain"};
  // The empty item stands in the middle on purpose: as the last one it would be written as a bare
  // trailing comma, which reading drops.
  EXPECT_EQ(Split(Join(items)), items);
}

TEST(LibCSV, FieldAccessWithDefaults) {
  TCSVList list;
  list.SetCSVText("x,001, 7,,abc");
  EXPECT_EQ(list.FieldInt(1, 5), 1);
  EXPECT_EQ(list.FieldText(2, ""), "7");
  // The line has items 0 to 4, so index 5 is past the end and gives the default, as do a negative
  // index and an empty item.
  EXPECT_EQ(list.FieldInt(5, 5), 5);
  EXPECT_EQ(list.FieldText(-1, "d"), "d");
  EXPECT_EQ(list.FieldText(3, "d"), "d");
  EXPECT_EQ(list.FieldInt(3, 9), 9);
  EXPECT_EQ(list.FieldInt(4, 9), 0);  // not a number: 0, not the default
}

TEST(LibCSV, SetCSVTextAnnouncesOneChange) {
  TCSVList list;
  int changes = 0;
  list.OnChange = [&](TStringList&) { ++changes; };
  list.SetCSVText("a,b,c");
  // Three items are added but listeners hear of one change, and the zero update count shows that
  // no update is left open.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.UpdateCount(), 0);
}
