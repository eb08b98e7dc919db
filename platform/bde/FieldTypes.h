// The Paradox field types: their codes in a table's field descriptors, the
// names tools show, and the SQL types the local SQL layer declares for them.
// One table holds all three, so that they cannot drift apart.
#pragma once

#include <cstdint>
#include <string_view>

namespace bde {

// Field type codes as stored in a table's field descriptors.
namespace ftype {
inline constexpr std::uint8_t kAlpha = 0x01;
inline constexpr std::uint8_t kDate = 0x02;
inline constexpr std::uint8_t kShort = 0x03;
inline constexpr std::uint8_t kLong = 0x04;
inline constexpr std::uint8_t kMoney = 0x05;
inline constexpr std::uint8_t kNumber = 0x06;
inline constexpr std::uint8_t kLogical = 0x09;
inline constexpr std::uint8_t kMemo = 0x0C;
inline constexpr std::uint8_t kBlob = 0x0D;
inline constexpr std::uint8_t kFmtMemo = 0x0E;
inline constexpr std::uint8_t kOle = 0x0F;
inline constexpr std::uint8_t kGraphic = 0x10;
inline constexpr std::uint8_t kTime = 0x14;
inline constexpr std::uint8_t kTimestamp = 0x15;
inline constexpr std::uint8_t kAutoInc = 0x16;
inline constexpr std::uint8_t kBcd = 0x17;
inline constexpr std::uint8_t kBytes = 0x18;
}  // namespace ftype

// The type of a result column, from the type its table field is declared with.
enum class SqlType {
  kUnknown,
  kAlpha,
  kShort,
  kLong,
  kAutoInc,
  kNumber,
  kMoney,
  kLogical,
  kDate,
  kTime,
  kTimestamp,
  kBcd,
  kBytes,
  kMemo,
  kFmtMemo,
  kBlob
};

struct FieldType {
  std::uint8_t code;     // ftype
  const char* name;      // as tools show it: "Alpha", "Binary", ...
  const char* declared;  // the SQL type declared for it: "CHAR", "MEMO TEXT", ...
  SqlType sqlType;       // what a column declared so reads as
};

// The field type of a code; null for a code that is no field type.
const FieldType* FindFieldType(std::uint8_t code);
// The SQL type of a declared type, known by its first word ("CHAR" of
// "CHAR(20)", "MEMO" of "MEMO TEXT"); kUnknown for any other.
SqlType SqlTypeOfDeclared(std::string_view declared);

}  // namespace bde
