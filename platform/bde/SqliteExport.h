// Copies Paradox tables into a new SQLite database file: the way out for
// people who leave the tables behind.
//
// Each table becomes a table of the same name with one column per field:
// integers and Logical (0/1) as INTEGER, Number and Money as REAL (the stored
// double), BCD as its exact decimal TEXT, dates, times and timestamps as ISO
// TEXT, Alpha and memo text as TEXT in the form the table was opened for
// (UTF-8 with OpenOptions::utf8Text), every other blob as BLOB; NULL stays
// NULL. A table goes in whole or not at all. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TDatabase;

namespace bde {

class ParadoxTable;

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
  void AddTable(const std::string& name, const ParadoxTable& table,
                const std::function<void(std::uint64_t)>& progress = {});
  // The same for the table file of a connected database, opened as the
  // database opens its tables (its session's passwords, its TableOptions).
  // Raises EDBEngineError also when the table cannot be opened.
  void AddTable(const std::string& name, const TDatabase& database, const std::string& tableFile,
                const std::function<void(std::uint64_t)>& progress = {});
  // Writes everything to the file; raises EDBEngineError when that fails.
  void Finish();

  struct Rep;

 private:
  std::unique_ptr<Rep> rep_;
};

}  // namespace bde
