#include "platform/bde/ParadoxValue.h"

#include <gtest/gtest.h>

namespace {

TEST(ParadoxValue, DayNumbersMapToTheProlepticCalendar) {
  struct Case {
    std::int32_t days;
    std::int32_t year;
    int month, day;
  };
  const Case cases[] = {
      {1, 1, 1, 1},          {719163, 1970, 1, 1}, {36160, 100, 1, 1}, {736695, 2018, 1, 1},
      {738945, 2024, 2, 29}, {0, 0, 12, 31},       {-365, 0, 1, 1},    {-366, -1, 12, 31},
      {59, 1, 2, 28},        {60, 1, 3, 1},        {-306, 0, 2, 29},   {730179, 2000, 2, 29},
  };
  for (const Case& c : cases) {
    const bde::CivilDate d = bde::DateFromDays(c.days);
    EXPECT_EQ(d.year, c.year) << c.days;
    EXPECT_EQ(d.month, c.month) << c.days;
    EXPECT_EQ(d.day, c.day) << c.days;
    EXPECT_EQ(bde::DaysFromDate(c.year, c.month, c.day), c.days);
  }
}

TEST(ParadoxValue, CalendarRoundTripsAcrossEras) {
  for (std::int64_t days = -1000000; days <= 4000000; days += 997) {
    const bde::CivilDate d = bde::DateFromDays(static_cast<std::int32_t>(days));
    ASSERT_EQ(bde::DaysFromDate(d.year, d.month, d.day), days);
  }
  const bde::CivilDate lowest = bde::DateFromDays(INT32_MIN);
  EXPECT_EQ(bde::DaysFromDate(lowest.year, lowest.month, lowest.day), INT32_MIN);
}

TEST(ParadoxValue, YearsBeforeOneTakeTheExpandedForm) {
  // Astronomical numbering (year 0 is 1 BC), the sign, at least four digits.
  EXPECT_EQ(bde::DateText(-366), "-0001-12-31");
  EXPECT_EQ(bde::DateText(0), "0000-12-31");
  EXPECT_EQ(bde::DateText(1), "0001-01-01");
  EXPECT_EQ(bde::DateText(36160), "0100-01-01");
  EXPECT_EQ(bde::DateText(static_cast<std::int32_t>(bde::DaysFromDate(-12345, 6, 1))), "-12345-06-01");
  EXPECT_EQ(bde::DateText(static_cast<std::int32_t>(bde::DaysFromDate(-999, 1, 1))), "-0999-01-01");
  EXPECT_EQ(bde::TimestampText(-31618800000), "-0001-12-31 01:00:00.000");
}

TEST(ParadoxValue, TimestampsSplitWithFloorDivision) {
  // Day -366 at 01:00, stored as a negative count of milliseconds.
  EXPECT_EQ(bde::TimestampDays(-31618800000), -366);
  EXPECT_EQ(bde::TimestampTimeOfDay(-31618800000), 3600000);
  EXPECT_EQ(bde::TimestampDays(-1), -1);
  EXPECT_EQ(bde::TimestampTimeOfDay(-1), 86399999);
  EXPECT_EQ(bde::TimestampDays(63716202001000), 737456);
  EXPECT_EQ(bde::TimestampTimeOfDay(63716202001000), 3601000);
}

TEST(ParadoxValue, DecimalsReadAsDoubles) {
  EXPECT_DOUBLE_EQ(bde::Value::Decimal("-1.23").AsDouble(), -1.23);
  EXPECT_DOUBLE_EQ(bde::Value::Decimal("0.12299999999999999800000000000000").AsDouble(), 0.123);
  EXPECT_DOUBLE_EQ(bde::Value::Integer(-7).AsDouble(), -7.0);
}

}  // namespace
