// Local SQL over a folder of Paradox tables: one in-memory SQLite connection
// per database object, with the tables reached through a virtual-table module.
//
// A table named in a statement the ways the engine accepts for a folder
// database (TREEMST.DB, "TREEMST.DB", TREEMST) is the file of that name in
// the folder, found without regard to letter case; it is attached the first
// time a statement names it. Text is code page 932 bytes and compares as
// bytes (or as the options given at construction say). Each scan opens the table afresh and takes no lock (dirty
// reads). Not thread-safe: one connection, one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/bde/EngineError.h"
#include "platform/bde/ParadoxTable.h"

namespace bde {

// A value of a result column or a parameter. Text and bytes are code page 932
// bytes / raw bytes; dates are 'YYYY-MM-DD', times 'HH:MM:SS.mmm', timestamps
// 'YYYY-MM-DD HH:MM:SS.mmm' text.
struct SqlNull {};
struct SqlBlob {
  std::string bytes;
  bool operator==(const SqlBlob&) const = default;
};
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, SqlBlob>;

// The column types of the tables, as result columns report them.

class SqlStatement;

// The SQL type a field is declared with in the engine's tables: CHAR(n),
// SMALLINT, INTEGER, AUTOINC, FLOAT, MONEY, BOOLEAN, DATE, TIME, TIMESTAMP,
// BCD, BYTES, MEMO TEXT, FMTMEMO BLOB or BLOB.
std::string DeclaredColumnType(const FieldInfo& field);

class LocalSql {
 public:
  // folder: the database folder in Windows form, ending in "\". passwords:
  // read when a table is scanned, so that passwords added later count.
  // tables: how tables are opened; the default gives code page 932 text.
  LocalSql(std::string folder, const std::vector<std::string>* passwords, const OpenOptions& tables = {});
  ~LocalSql();
  LocalSql(const LocalSql&) = delete;
  LocalSql& operator=(const LocalSql&) = delete;

  // Raises EngineError (kSqlError, kNoSuchTable, kUnknownField, ...).
  std::unique_ptr<SqlStatement> Prepare(const std::string& sql);

  struct Rep;

 private:
  std::unique_ptr<Rep> rep_;
};

class SqlStatement {
 public:
  ~SqlStatement();
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  // False once the connection it was prepared on has been closed; every
  // other operation then raises EngineError (kNotConnected).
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
  // Steps to the next row; false after the last. Raise EngineError.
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

 private:
  friend class LocalSql;
  struct Rep;
  explicit SqlStatement(std::unique_ptr<Rep> rep);
  bool Step();
  std::unique_ptr<Rep> rep_;
};

}  // namespace bde
