// The calendar conversions work on days since 0000-03-01 split into 400-year
// eras of 146097 days, so that leap days fall at the end of each year and
// every era has the same shape; floor division makes them hold before year 1.
#include "platform/bde/ParadoxValue.h"

#include <charconv>
#include <cstdio>

namespace bde {
namespace {

// Day 1 (0001-01-01) is 306 + 365 days after 0000-03-01.
constexpr std::int64_t kDay1Shift = 305;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a - 1) / b) - 1; }

}  // namespace

double Value::AsDouble() const {
  switch (kind_) {
    case ValueKind::kInteger: return static_cast<double>(int_);
    case ValueKind::kDouble: return double_;
    case ValueKind::kDecimal: {
      double d = 0;
      std::from_chars(bytes_.data(), bytes_.data() + bytes_.size(), d);
      return d;
    }
    default: assert(false && "AsDouble on a value that is not a number"); return 0;
  }
}

CivilDate DateFromDays(std::int32_t days) {
  const std::int64_t z = static_cast<std::int64_t>(days) + kDay1Shift;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  return CivilDate{static_cast<std::int32_t>(year), month, day};
}

std::int64_t DaysFromDate(std::int32_t year, int month, int day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - kDay1Shift;
}

std::string DateText(std::int32_t days) {
  const CivilDate d = DateFromDays(days);
  char buffer[32];
  // ISO 8601's expanded form before year 1: the sign, then at least four digits.
  const long long year = d.year;
  std::snprintf(buffer, sizeof buffer, "%s%04lld-%02d-%02d", year < 0 ? "-" : "", year < 0 ? -year : year, d.month,
                d.day);
  return buffer;
}

std::string TimeText(std::int32_t ms) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buffer;
}

std::string TimestampText(std::int64_t ms) {
  return DateText(static_cast<std::int32_t>(TimestampDays(ms))) + " " + TimeText(TimestampTimeOfDay(ms));
}

}  // namespace bde
