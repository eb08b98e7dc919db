// Copies Paradox tables into a new SQLite database file: the way out for
// people who leave the tables behind.
//
// Each table becomes a table of the same name with one column per field:
// integers and Logical (0/1) as INTEGER, Number and Money as REAL (the stored
// double), BCD as its exact decimal TEXT, dates, times and timestamps as ISO
// TEXT, Alpha and memo text as TEXT in the form the table was opened for
// (UTF-8 with OpenOptions::utf8Text), every other blob as BLOB; NULL stays
// NULL. A keyed table's key fields are its PRIMARY KEY, unless its records
// break the key (two share a key value, or a key field is blank, as a damaged
// or carelessly written table can hold): it then goes in without one, every
// record kept, and AddTable says why. A table goes in whole or not at all.
// One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TDatabase;

namespace bde {

class ParadoxTable;

// What AddTable made of a table.
struct ExportedTable {
  std::uint64_t records = 0;
  bool primaryKey = false;  // the key fields were declared PRIMARY KEY
  // Why a keyed table has no PRIMARY KEY (English, naming the first record
  // that breaks it); empty otherwise.
  std::string keyBroken;
};

// The name a table file's table has in an export, and as the SQLite
// extension attaches it (UTF-8): the file's name without ".DB".
inline std::string ExportTableName(const std::string& file) {
  const bool db =
      file.size() > 3 && (file.compare(file.size() - 3, 3, ".DB") == 0 || file.compare(file.size() - 3, 3, ".db") == 0);
  return db ? file.substr(0, file.size() - 3) : file;
}

class SqliteExport {
 public:
  // Creates the file at nativePath, which must not exist yet. Raises
  // EDBEngineError (errc::kSqlError) when it exists or cannot be made.
  explicit SqliteExport(const std::string& nativePath);
  // Without Finish, the file holds the tables added so far.
  ~SqliteExport();
  SqliteExport(const SqliteExport&) = delete;
  SqliteExport& operator=(const SqliteExport&) = delete;

  // Copies every record of table into a new table called name (UTF-8).
  // progress, when given, is called with the records copied so far every few
  // thousand records. Raises EDBEngineError for a value that cannot be read
  // (GetChecked's codes) or a write that fails; the table is then left out.
  ExportedTable AddTable(const std::string& name, const ParadoxTable& table,
                         const std::function<void(std::uint64_t)>& progress = {});
  // The same for the table file of a connected database, opened as the
  // database opens its tables (its session's passwords, its TableOptions).
  // Raises EDBEngineError also when the table cannot be opened.
  ExportedTable AddTable(const std::string& name, const TDatabase& database, const std::string& tableFile,
                         const std::function<void(std::uint64_t)>& progress = {});
  // Writes everything to the file; raises EDBEngineError when that fails.
  void Finish();

  struct Rep;

 private:
  // Copies table into a new table whose first keys fields are its PRIMARY
  // KEY; the records copied. Nothing is left of it when it raises.
  std::uint64_t CopyTable(const std::string& name, const ParadoxTable& table, std::size_t keys,
                          const std::function<void(std::uint64_t)>& progress);
  std::unique_ptr<Rep> rep_;
};

}  // namespace bde
