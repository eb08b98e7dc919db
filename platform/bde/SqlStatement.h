// A prepared statement of the engine's local SQL (LocalSql.h makes them) and
// the values it takes and gives, in the engine's own form. Not thread-safe:
// a statement belongs to the thread of its connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/bde/EngineError.h"
#include "platform/bde/TableInfo.h"

namespace bde {

class LocalSql;

// A value of a result column or a parameter. Text and bytes are code page 932
// bytes / raw bytes; dates are 'YYYY-MM-DD', times 'HH:MM:SS.mmm', timestamps
// 'YYYY-MM-DD HH:MM:SS.mmm' text.
struct SqlNull {};
struct SqlBlob {
  std::string bytes;
  bool operator==(const SqlBlob&) const = default;
};
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, SqlBlob>;

// The SQL type a field is declared with in the engine's tables: CHAR(n),
// SMALLINT, INTEGER, AUTOINC, FLOAT, MONEY, BOOLEAN, DATE, TIME, TIMESTAMP,
// BCD, BYTES, MEMO TEXT, FMTMEMO BLOB or BLOB.
std::string DeclaredColumnType(const FieldInfo& field);

class SqlStatement {
 public:
  ~SqlStatement();
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  // False once the connection it was prepared on has been closed; every
  // other operation then raises EDBEngineError (kNotConnected).
  bool Valid() const;

  // Names of the parameters (":NAME"), in order.
  std::vector<std::string> ParameterNames() const;
  // Binds by name (with or without the ":"); false when there is no such parameter.
  bool Bind(const std::string& name, const SqlValue& value);

  int ColumnCount() const;
  std::string ColumnName(int column) const;
  SqlType ColumnType(int column) const;

  // Starts over and steps to the first row; false when there is none.
  bool First();
  // Steps to the next row; false after the last. Raise EDBEngineError.
  bool Next();
  SqlValue Column(int column) const;
  // The same value without a copy: what it views stays valid until the
  // statement moves or the column is read again.
  struct ValueView {
    enum Kind { kNull, kInteger, kDouble, kText, kBlob } kind = kNull;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes;
  };
  ValueView ColumnView(int column) const;

  // Where the text after this statement (SQLite's tail) begins in the text
  // it was prepared from.
  size_t TailOffset() const;

  struct Rep;

 private:
  friend class LocalSql;
  explicit SqlStatement(std::unique_ptr<Rep> rep);
  bool Step();
  std::unique_ptr<Rep> rep_;
};

}  // namespace bde
