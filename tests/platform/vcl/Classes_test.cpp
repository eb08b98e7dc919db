#include "platform/vcl/Classes.h"

#include <gtest/gtest.h>

TEST(VclList, IndexesOutsideTheRangeRaise) {
  TList list;
  int a = 1, b = 2;
  EXPECT_THROW(list.Get(0), EListError);
  list.Insert(0, &a);  // 0 to Count is valid for Insert
  list.Insert(1, &b);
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
  list.EndUpdate();
  EXPECT_EQ(changes, 1);
  list.EndUpdate();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(1), "b");
  EXPECT_THROW(list.Get(2), EListError);
}
