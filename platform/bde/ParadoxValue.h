// One field value read from a Paradox table, and the calendar of its dates.
//
// A Value is a small tagged value that does not own its bytes: text, bytes and
// decimals are views into the cursor that produced them and stay valid until
// that cursor reads the same field again or moves (see ParadoxTable.h). Copy
// the bytes to keep them longer.
//
// Representations:
//   kInteger    Short, Long, AutoInc: the integer.
//   kDouble     Number and Money: the stored double, unrounded.
//   kBool       Logical.
//   kText       Alpha and Memo: code page 932 bytes (see ParadoxTable.h for
//               tables in other code pages).
//   kBytes      Bytes, Formatted memo, Binary, OLE and Graphic values as stored
//               (a Graphic without its 8-byte prefix).
//   kDate       day number on the proleptic Gregorian calendar, 0001-01-01 is
//               day 1 (so 1970-01-01 is 719163); days <= 0 are dates before
//               year 1 in astronomical numbering (year 0 = 1 BC).
//   kTime       milliseconds since midnight, 0 .. 86399999.
//   kTimestamp  milliseconds on the date scale: day * 86400000 + time of day,
//               with day as for kDate (floor division recovers both).
//   kDecimal    BCD: the exact decimal as ASCII text, "-" for negatives and
//               exactly the field's number of decimal places ("1.23", "-1",
//               "0.1229999999999999980000000000000").
//   kUnreadable a stored value that cannot be delivered: Bytes() holds what is
//               known of it (the stored field bytes, or a blob's leader) and
//               UnreadableCode() says why, as an engine error code.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>

namespace bde {

enum class ValueKind : std::uint8_t {
  kNull,
  kInteger,
  kDouble,
  kBool,
  kText,
  kBytes,
  kDate,
  kTime,
  kTimestamp,
  kDecimal,
  kUnreadable,
};

class Value {
 public:
  Value() = default;  // NULL

  static Value Integer(std::int64_t v) { return Value(ValueKind::kInteger, v); }
  static Value Double(double v) {
    Value r(ValueKind::kDouble, 0);
    r.double_ = v;
    return r;
  }
  static Value Bool(bool v) { return Value(ValueKind::kBool, v ? 1 : 0); }
  static Value Text(std::string_view v) { return Value(ValueKind::kText, 0, v); }
  static Value Bytes(std::string_view v) { return Value(ValueKind::kBytes, 0, v); }
  static Value Date(std::int32_t days) { return Value(ValueKind::kDate, days); }
  static Value Time(std::int32_t ms) { return Value(ValueKind::kTime, ms); }
  static Value Timestamp(std::int64_t ms) { return Value(ValueKind::kTimestamp, ms); }
  static Value Decimal(std::string_view text) { return Value(ValueKind::kDecimal, 0, text); }
  // reason: a static description for messages; known: the stored bytes, or a
  // blob's leader; blobLength: a blob's full length as its pointer gives it,
  // else the size of known.
  static Value Unreadable(int code, const char* reason, std::string_view known, std::uint32_t blobLength) {
    Value r(ValueKind::kUnreadable, code, known);
    r.reason_ = reason;
    r.blobLength_ = blobLength;
    return r;
  }

  ValueKind Kind() const { return kind_; }
  bool IsNull() const { return kind_ == ValueKind::kNull; }

  // REQUIRES: Kind() is kInteger.
  std::int64_t AsInteger() const {
    assert(kind_ == ValueKind::kInteger);
    return int_;
  }
  // kInteger, kDouble or kDecimal as a double (a decimal rounded to nearest).
  double AsDouble() const;
  bool AsBool() const {
    assert(kind_ == ValueKind::kBool);
    return int_ != 0;
  }
  // kText, kBytes, kDecimal and kUnreadable.
  std::string_view Bytes() const {
    assert(kind_ == ValueKind::kText || kind_ == ValueKind::kBytes || kind_ == ValueKind::kDecimal ||
           kind_ == ValueKind::kUnreadable);
    return bytes_;
  }
  std::int32_t Days() const {
    assert(kind_ == ValueKind::kDate);
    return static_cast<std::int32_t>(int_);
  }
  std::int32_t Milliseconds() const {
    assert(kind_ == ValueKind::kTime);
    return static_cast<std::int32_t>(int_);
  }
  std::int64_t TimestampMs() const {
    assert(kind_ == ValueKind::kTimestamp);
    return int_;
  }
  int UnreadableCode() const {
    assert(kind_ == ValueKind::kUnreadable);
    return static_cast<int>(int_);
  }
  const char* UnreadableReason() const {
    assert(kind_ == ValueKind::kUnreadable);
    return reason_;
  }
  std::uint32_t BlobLength() const {
    assert(kind_ == ValueKind::kUnreadable);
    return blobLength_;
  }

 private:
  Value(ValueKind kind, std::int64_t i, std::string_view bytes = {}) : kind_(kind), int_(i), bytes_(bytes) {}

  ValueKind kind_ = ValueKind::kNull;
  std::int64_t int_ = 0;
  double double_ = 0;
  std::string_view bytes_;
  const char* reason_ = nullptr;
  std::uint32_t blobLength_ = 0;
};

// --- Calendar of the date scale -------------------------------------------

struct CivilDate {
  std::int32_t year;  // astronomical: 0 is 1 BC
  int month;          // 1..12
  int day;            // 1..31
};

inline constexpr std::int64_t kMsPerDay = 86400000;

// Day number (0001-01-01 is 1) to calendar date and back; valid for every
// 32-bit day number.
CivilDate DateFromDays(std::int32_t days);
std::int64_t DaysFromDate(std::int32_t year, int month, int day);

// Floor division of a timestamp into its day and time of day.
inline std::int64_t TimestampDays(std::int64_t ms) { return ms >= 0 ? ms / kMsPerDay : -((-ms - 1) / kMsPerDay) - 1; }
inline std::int32_t TimestampTimeOfDay(std::int64_t ms) {
  return static_cast<std::int32_t>(ms - TimestampDays(ms) * kMsPerDay);
}

// The text forms of the engine's SQL: 'YYYY-MM-DD', 'HH:MM:SS.mmm' and
// 'YYYY-MM-DD HH:MM:SS.mmm' (a year before 1 as astronomical, "-0001").
std::string DateText(std::int32_t days);
std::string TimeText(std::int32_t ms);
std::string TimestampText(std::int64_t ms);

}  // namespace bde
