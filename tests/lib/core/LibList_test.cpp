/*
 * Checks an owning list, two searches and a shell sort by logging what the library calls, not just
 * what it returns. RecordingList logs the index of each item it frees, while Keys and Sorting pass
 * themselves as the void* context of a callback that logs each probe or comparison. Comparing
 * those logs with exact sequences catches a changed probe order even when the answer is still
 * right.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lib/core/LibFind.h"
#include "lib/core/LibList.h"
#include "lib/core/LibSort.h"

namespace {

// Records every FreeItem call; items are ints made with new.
class RecordingList : public TListObject {
 public:
  // The clearing has to happen here: in the base destructor a virtual call no longer reaches this
  // FreeItem, so items made with new would not be released with delete.
  ~RecordingList() override { Clear(); }
  void FreeItem(int Index) override {
    // GetItem throws for an index out of range, so a failed call leaves no entry in freed.
    int* item = static_cast<int*>(GetItem(Index));
    freed.push_back(Index);
    delete item;
  }
  static std::vector<int> freed;
};
std::vector<int> RecordingList::freed;

// A collection of keys that records the probes made into it.
struct Keys {
  std::vector<int> values;
  std::vector<std::pair<int, int>> probes;  // index, sign of the comparison

  TCompareEvent Compare() {
    return [](void* context, int index, const void* key) -> std::int32_t {
      auto* self = static_cast<Keys*>(context);
      const int v = self->values[static_cast<size_t>(index)];
      const int k = *static_cast<const int*>(key);
      const int sign = v < k ? -1 : v > k ? 1 : 0;
      self->probes.emplace_back(index, sign);
      return sign;
    };
  }
};

struct Sorting {
  std::vector<int> values;
  std::vector<std::pair<int, int>> calls;

  TExchangeEvent Exchange() {
    return [](void* context, int i, int j) {
      auto* self = static_cast<Sorting*>(context);
      self->calls.emplace_back(i, j);
      auto& v = self->values;
      // The pair is logged before this test, so calls also holds pairs that stayed put. Equal
      // values count as ordered.
      if (v[static_cast<size_t>(i)] <= v[static_cast<size_t>(j)]) return false;
      std::swap(v[static_cast<size_t>(i)], v[static_cast<size_t>(j)]);
      return true;
    };
  }
};

}  // namespace

TEST(LibList, ClearAndDestructionReleaseEveryItemOnceInAscendingOrder) {
  RecordingList::freed.clear();
  {
    RecordingList list;
    list.Clear();
    EXPECT_TRUE(RecordingList::freed.empty());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list.Add(new int(i)), i);
  }
  EXPECT_EQ(RecordingList::freed, (std::vector<int>{0, 1, 2}));
}

TEST(LibList, DeleteGivesUpOwnershipAndBaseFreeItemFreesMallocBlocks) {
  RecordingList::freed.clear();
  int* kept = new int(7);
  {
    RecordingList list;
    list.Add(new int(1));
    list.Add(kept);
    list.Insert(0, new int(0));
    // The insert at 0 has made the list 0, 1, 7, so index 2 is kept. Delete drops the entry
    // without calling FreeItem, which leaves the test to delete the int itself.
    list.Delete(2);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(*static_cast<int*>(list.GetItem(0)), 0);
    EXPECT_THROW(list.GetItem(2), EListError);
    EXPECT_THROW(list.FreeItem(-1), EListError);
  }
  EXPECT_EQ(RecordingList::freed, (std::vector<int>{0, 1}));
  EXPECT_EQ(*kept, 7);
  delete kept;

  TListObject plain;  // the base FreeItem frees what std::malloc made (checked by the sanitizers)
  plain.Add(std::malloc(16));
  plain.Add(std::malloc(1));
  EXPECT_EQ(plain.NewItem(), nullptr);
  EXPECT_EQ(plain.Count(), 2);
  plain.Clear();
  EXPECT_EQ(plain.Count(), 0);
  EXPECT_EQ(plain.Capacity(), 0);
}

TEST(LibFind, BinarySearchProbesMidpoints) {
  // Each case lists the full probe path. Key 10 among seven values probes index 3 (40, too large),
  // 1 (20, too large) and 0 (equal). Among duplicates the search stops at its first hit, here the
  // middle one.
  struct Case {
    std::vector<int> values;
    int key;
    int result;
    std::vector<std::pair<int, int>> probes;
  } cases[] = {
      {{}, 1, -1, {}},
      {{5}, 5, 0, {{0, 0}}},
      {{5}, 4, -1, {{0, 1}}},
      {{3, 3, 3}, 3, 1, {{1, 0}}},
      {{10, 20, 30}, 25, -1, {{1, -1}, {2, 1}}},   // 25 belongs at index 2
      {{10, 20, 30}, 35, -1, {{1, -1}, {2, -1}}},  // just after the last probe: index 3
      {{10, 20, 30, 40, 50, 60, 70}, 10, 0, {{3, 1}, {1, 1}, {0, 0}}},
  };
  for (Case& c : cases) {
    Keys keys{c.values, {}};
    EXPECT_EQ(BinarySearch(&keys, static_cast<int>(c.values.size()), &c.key, keys.Compare()), c.result);
    EXPECT_EQ(keys.probes, c.probes);
  }
}

TEST(LibFind, LinearSearchReturnsTheLowestEqualIndex) {
  Keys keys{{4, 9, 2, 9}, {}};
  const int nine = 9, one = 1;
  EXPECT_EQ(LinearSearch(&keys, 4, &nine, keys.Compare()), 1);
  EXPECT_EQ(LinearSearch(&keys, 4, &one, keys.Compare()), -1);
  EXPECT_EQ(keys.probes.size(), 2u + 4u);
}

TEST(LibSort, ShellSortHalvesTheGap) {
  for (int n : {0, 1}) {
    Sorting s{std::vector<int>(static_cast<size_t>(n), 1), {}};
    ShellSort(&s, n, s.Exchange());
    EXPECT_TRUE(s.calls.empty());
  }
  Sorting two{{2, 1}, {}};
  ShellSort(&two, 2, two.Exchange());
  EXPECT_EQ(two.calls, (std::vector<std::pair<int, int>>{{0, 1}}));
  EXPECT_EQ(two.values, (std::vector<int>{1, 2}));

  // Five items: gap 2, then gap 1, nothing else.
  Sorting five{{5, 4, 3, 2, 1}, {}};
  ShellSort(&five, 5, five.Exchange());
  EXPECT_EQ(five.values, (std::vector<int>{1, 2, 3, 4, 5}));
  for (auto [i, j] : five.calls) EXPECT_TRUE(j - i == 2 || j - i == 1) << i << "," << j;
  // Gap 2 turns 5 4 3 2 1 into 3 4 5 2 1, then 3 2 5 4 1, then 3 2 1 4 5. The last swap moved 1
  // down to index 2, so the sort steps back and compares 0 with 2 again, giving 1 2 3 4 5.
  const std::vector<std::pair<int, int>> gapTwo{{0, 2}, {1, 3}, {2, 4}, {0, 2}};
  const std::vector<std::pair<int, int>> firstFour(five.calls.begin(), five.calls.begin() + 4);
  EXPECT_EQ(firstFour, gapTwo);

  Sorting many{{}, {}};
  // 211 is prime and does not divide 7919, so the 200 values are distinct and in a fixed mixed
  // order: 0, 112, 13 and so on.
  for (int i = 0; i < 200; ++i) many.values.push_back((i * 7919) % 211);
  ShellSort(&many, 200, many.Exchange());
  EXPECT_TRUE(std::is_sorted(many.values.begin(), many.values.end()));
}

TEST(LibSort, ErrorsOfTheCallbackPassThrough) {
  TExchangeEvent failing = [](void*, int, int) -> bool { throw EListError("boom"); };
  EXPECT_THROW(ShellSort(nullptr, 3, failing), EListError);
}
