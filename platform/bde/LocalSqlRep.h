// The state that the connection, its statements and the table module share:
// one connection's, never another thread's.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bde/EngineError.h"
#include "platform/bde/LocalSql.h"
#include "platform/bde/ParadoxModule.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/bde/SqlStatement.h"

namespace bde {

struct DistinctRows;

// A table file of the folder. SQLite knows it by its names (TREEMST.DB, and
// TREEMST for a .DB file) as a table of the module, made when a statement
// first names it.
struct TableFile : ModuleTable {
  LocalSql::Rep* owner = nullptr;
  std::string native;
  std::shared_ptr<ParadoxTable> OpenForRun() override;
  void Keep(const EDBEngineError& e) override;
  void DistinctPlanned() override;
  bool RowsBeforeDamage() const override;
  SqlStatement::Rep* FeedFrom(DistinctRows& rows) override;
  void StopFeeding(SqlStatement::Rep* fed) override;
};

struct LocalSql::Rep {
  sqlite3* db = nullptr;
  std::string folder;
  const std::vector<std::string>* passwords = nullptr;
  OpenOptions tableOptions;
  // The folder's tables by the names statements give them (in the statements'
  // encoding), upper-cased as SQLite compares names; each file once.
  std::vector<std::unique_ptr<TableFile>> tables;
  std::map<std::string, TableFile*> tableNames;
  std::set<std::string> listedFiles;  // code page 932 file names
  bool listed = false;
  // SQLite's own modules (json_each, ...), upper-cased: names that are no table of the folder.
  std::set<std::string> sqliteModules;
  // What the authorizer refused since the last reset, and whether that was a
  // row change (which a later, more telling action replaces); a function it
  // refused.
  std::optional<std::string> refused;
  bool refusedRowChange = false;
  std::optional<std::string> refusedFunction;
  // The first engine error raised inside the module since the last reset.
  std::optional<EDBEngineError> moduleError;
  // Whether the module planned a distinct scan since the last reset.
  bool distinctPlanned = false;

  // Statements prepared on this connection that are still alive, and the one
  // being stepped (whose run the module's scans belong to).
  std::set<SqlStatement::Rep*> statements;
  SqlStatement::Rep* stepping = nullptr;
  // Tables opened while a statement is prepared (to declare them), for its first run.
  std::map<const TableFile*, std::shared_ptr<ParadoxTable>> preparing;

  const std::vector<std::string>& Passwords() const {
    static const std::vector<std::string> none;
    return passwords ? *passwords : none;
  }
  void Keep(const EDBEngineError& e) {
    if (!moduleError) moduleError = e;
  }
  void ResetErrors() {
    moduleError.reset();
    refused.reset();
    refusedRowChange = false;
    refusedFunction.reset();
    distinctPlanned = false;
    preparing.clear();
  }
  // SQLite's words, or a statement's, as a message has them (EngineError.h).
  std::string Says(std::string_view text) const {
    return tableOptions.utf8Text ? MessageText(text) : std::string(text);
  }
  // The table as the statement being stepped (or prepared) reads it: each
  // file opened once a run.
  std::shared_ptr<ParadoxTable> OpenForRun(const TableFile& file);
};

inline std::shared_ptr<ParadoxTable> TableFile::OpenForRun() { return owner->OpenForRun(*this); }
inline void TableFile::Keep(const EDBEngineError& e) { owner->Keep(e); }

struct SqlStatement::Rep {
  LocalSql::Rep* owner = nullptr;
  sqlite3_stmt* stmt = nullptr;
  // The tables this run of the statement has opened; fresh while they are
  // those opened to prepare it, which its first run reads.
  std::map<const TableFile*, std::shared_ptr<ParadoxTable>> opened;
  bool fresh = false;
  size_t tail = 0;  // offset of the text after the statement
  // A statement that only hands on the rows of one distinct scan: its result
  // columns as the scan's columns (empty for any other statement). Its run
  // then gives the scan's rows (feed, which the scan's cursor sets and
  // clears) from the first row SQLite gives on, and ends SQLite's run after
  // the last: a row costs no pass through SQLite's program.
  std::vector<int> feedColumns;
  DistinctRows* feed = nullptr;
  bool runStarts = false;  // no row given yet in this run
  bool feeding = false;
  size_t feedRow = 0;            // in feed's rows, while feeding
  std::vector<size_t> feedPlan;  // the result columns' places in feed's plan
  // Of feed, while feeding: its count of rows, and when they are packed, the
  // rows, how the result columns read from them and the bytes last viewed
  // of each.
  size_t feedCount = 0;
  const std::uint64_t* feedPacked = nullptr;
  std::vector<SqlStatement::PackedReader> feedReaders;
  std::vector<std::uint64_t> feedBytes;
  ~Rep() {
    if (owner != nullptr) owner->statements.erase(this);
    sqlite3_finalize(stmt);
  }
  void Detach() {
    sqlite3_finalize(stmt);
    stmt = nullptr;
    feeding = false;
    owner = nullptr;
    opened.clear();
  }
  // Raises when the connection this statement was prepared on is gone.
  sqlite3_stmt* Live() const {
    if (stmt == nullptr) throw EDBEngineError(errc::kNotConnected, "The statement's database connection was closed.");
    return stmt;
  }
};

// Points SQLite's temporary files to the user's work folder, once a
// process; false when they stay in memory (no work folder). Before a
// connection of SQLite is opened.
bool UseWorkFolderForTemporaryFiles();

// The authorizer (SqlAuthorizer.cpp); its aux data is the connection's Rep.
int Authorize(void* aux, int action, const char* arg1, const char* arg2, const char*, const char*);
// The functions it lets through, lower-case.
const std::vector<const char*>& AllowedFunctions();
// The statement's leading keywords, upper-cased, after blanks, comments and
// parentheses: "SELECT", "VACUUM", and for CREATE and DROP up to the kind of
// object ("CREATE TEMP TABLE").
std::string StatementKind(const std::string& sql);
// Statements that read begin with one of these; anything else is refused even
// where it would change nothing today (REINDEX of no index).
bool ReadingKind(const std::string& kind);
EDBEngineError ReadOnlyRefusal(const std::string& kind);
// The error for what the authorizer refused in sql.
EDBEngineError RefusalOf(const LocalSql::Rep& rep, const std::string& sql);

inline void TableFile::DistinctPlanned() { owner->distinctPlanned = true; }
inline bool TableFile::RowsBeforeDamage() const { return owner->tableOptions.chainCheckedAsRead; }
inline SqlStatement::Rep* TableFile::FeedFrom(DistinctRows& rows) {
  SqlStatement::Rep* stepping = owner->stepping;
  if (stepping == nullptr || stepping->feedColumns.empty()) return nullptr;
  stepping->feed = &rows;
  return stepping;
}
inline void TableFile::StopFeeding(SqlStatement::Rep* fed) {
  fed->feed = nullptr;
  fed->feedCount = 0;
  fed->feedPacked = nullptr;
}

}  // namespace bde
