#include "tool/UnitSMstOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(UnitSMstOptions, ToolCatalogueLookups) {
  TSMstOptions catalogue;
  EXPECT_EQ(catalogue.FindOption(101, "00020"), nullptr);  // empty table
  AddToolOptions(catalogue);
  ASSERT_EQ(catalogue.Count(), 15);
  EXPECT_STREQ(catalogue.Option(0)->Id, "M,001,99999");
  EXPECT_STREQ(catalogue.Option(14)->Id, "R,202,07000");
  const std::tuple<int, const char*, const char*> cases[] = {
      {101, "00020", "R,101,00020"}, {1, "99999", "M,001,99999"},
      {202, "07000", "R,202,07000"}, {201, "99999", nullptr},
      {1, "9999", nullptr},          {101, "20", nullptr},
      {101, "0002O", nullptr},       {0, "", nullptr},
  };
  for (auto [category, code, id] : cases) {
    const TSMstOption* found = catalogue.FindOption(category, code);
    if (id == nullptr) {
      EXPECT_EQ(found, nullptr) << category << " " << code;
    } else {
      ASSERT_NE(found, nullptr) << category << " " << code;
      EXPECT_STREQ(found->Id, id);
    }
  }
}

TEST(UnitSMstOptions, RecordsFromIdTexts) {
  TSMstOptions catalogue;
  static const char* kTwice = "R,101,00020";
  static const char* kBlanks = "R, 101 ,00020";
  static const char* kTrailing = "R,102,00020 ";
  static const char* kShort = "M";
  EXPECT_EQ(catalogue.AddOption(kTwice), 0);
  EXPECT_EQ(catalogue.AddOption(kTwice), 1);
  EXPECT_EQ(catalogue.AddOption(kBlanks), 2);
  catalogue.AddOption(kTrailing);
  catalogue.AddOption(kShort);
  EXPECT_EQ(catalogue.FindOption(101, "00020")->Position, 0);
  EXPECT_EQ(catalogue.Option(2)->SystemCategory, 101);
  EXPECT_EQ(catalogue.Option(2)->MunicipalityCode, "00020");
  EXPECT_EQ(catalogue.Option(3)->MunicipalityCode, "00020 ");  // a blank after the code stays
  EXPECT_EQ(catalogue.Option(4)->SystemCategory, 0);
  EXPECT_EQ(catalogue.Option(4)->MunicipalityCode, "");
  EXPECT_LT(catalogue.CompareOption(nullptr, 0, catalogue.Option(3)), 0);  // 101 before 102
}

TEST(UnitSMstOptions, TheIndexFindsWhatFindOptionFinds) {
  // The tool's catalogue, then records that repeat a pair (the first added
  // wins), share a category with others, differ only in letter case or a
  // trailing blank, and carry categories that collide in a small table.
  TSMstOptions catalogue;
  EXPECT_EQ(TSMstOptionIndex(catalogue).Find(101, "00020"), nullptr);
  AddToolOptions(catalogue);
  static const char* kMore[] = {"X,101,00020", "R,303,ab",   "R,303,AB",           "R,303,ab ", "R,-7,00020",
                                "R,0,",        "R,16,00020", "R,2147483647,99999", "R,32,00020"};
  for (const char* id : kMore) catalogue.AddOption(id);
  const TSMstOptionIndex index(catalogue);
  std::vector<std::pair<std::int32_t, std::string>> probes = {{303, "Ab"},   {303, "ab  "},        {0, "0"},
                                                              {-7, "0002"},  {101, "000200"},      {16, ""},
                                                              {48, "00020"}, {-2147483647 - 1, ""}};
  for (int i = 0; i < catalogue.Count(); ++i) {
    const TSMstOption* option = catalogue.Option(i);
    probes.emplace_back(option->SystemCategory, option->MunicipalityCode);
    probes.emplace_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(option->SystemCategory) + 1u),
                        option->MunicipalityCode);
  }
  for (const auto& [category, code] : probes)
    EXPECT_EQ(index.Find(category, code), catalogue.FindOption(category, code)) << category << " '" << code << "'";
  EXPECT_STREQ(index.Find(101, "00020")->Id, "R,101,00020");
  EXPECT_STREQ(index.Find(303, "AB")->Id, "R,303,AB");
}
