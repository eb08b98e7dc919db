/*
 * Looks up one constant table in two directions: by stored field code, and by the first word of a
 * declared SQL type.
 */
#include "platform/bde/FieldTypes.h"

namespace bde {
namespace {

// Rows may share a first word only if their sqlType agrees, as the three BLOB rows do, because the
// lookup by declared type stops at the first match.
constexpr FieldType kFieldTypes[] = {
    {ftype::kAlpha, "Alpha", "CHAR", SqlType::kAlpha},
    {ftype::kDate, "Date", "DATE", SqlType::kDate},
    {ftype::kShort, "Short", "SMALLINT", SqlType::kShort},
    {ftype::kLong, "Long", "INTEGER", SqlType::kLong},
    {ftype::kMoney, "Money", "MONEY", SqlType::kMoney},
    {ftype::kNumber, "Number", "FLOAT", SqlType::kNumber},
    {ftype::kLogical, "Logical", "BOOLEAN", SqlType::kLogical},
    {ftype::kMemo, "Memo", "MEMO TEXT", SqlType::kMemo},
    {ftype::kBlob, "Binary", "BLOB", SqlType::kBlob},
    {ftype::kFmtMemo, "FmtMemo", "FMTMEMO BLOB", SqlType::kFmtMemo},
    {ftype::kOle, "OLE", "BLOB", SqlType::kBlob},
    {ftype::kGraphic, "Graphic", "BLOB", SqlType::kBlob},
    {ftype::kTime, "Time", "TIME", SqlType::kTime},
    {ftype::kTimestamp, "Timestamp", "TIMESTAMP", SqlType::kTimestamp},
    {ftype::kAutoInc, "AutoInc", "AUTOINC", SqlType::kAutoInc},
    {ftype::kBcd, "BCD", "BCD", SqlType::kBcd},
    {ftype::kBytes, "Bytes", "BYTES", SqlType::kBytes},
};

// Without a blank or parenthesis, find_first_of gives npos and substr keeps the whole text.
std::string_view FirstWord(std::string_view text) { return text.substr(0, text.find_first_of(" (")); }

}  // namespace

const FieldType* FindFieldType(std::uint8_t code) {
  for (const FieldType& t : kFieldTypes)
    if (t.code == code) return &t;
  return nullptr;
}

// Whole first words are compared, case-sensitively: "CHAR(20)" becomes "CHAR" and gives kAlpha,
// while "FMTMEMO BLOB" matches neither MEMO nor BLOB.
SqlType SqlTypeOfDeclared(std::string_view declared) {
  const std::string_view word = FirstWord(declared);
  for (const FieldType& t : kFieldTypes)
    if (FirstWord(t.declared) == word) return t.sqlType;
  return SqlType::kUnknown;
}

}  // namespace bde
