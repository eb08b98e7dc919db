// Local SQL: SQLite with the virtual-table module over the table reader. The
// folder's tables are known up front, by listing it: each is registered under
// its names as an eponymous table of the module, opened (and its layout
// declared) when a statement first names it. The unquoted TREEMST.DB, which SQLite reads as
// table DB of a schema TREEMST, is given to SQLite as "TREEMST.DB" where it
// names a table of the folder (TableReferences.h finds it).
#include "platform/bde/LocalSql.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bde/LocalSqlRep.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/bde/TableReferences.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"

namespace bde {
namespace {

constexpr const char* kNoSuchColumn = "no such column: ";
constexpr const char* kMayNotBeModified = "may not be modified";  // a table of the module written to

// Without a work folder SQLite's temporary data stays in memory, within this
// much of SQLite's heap.
constexpr sqlite3_int64 kTemporaryMemory = sqlite3_int64{1} << 30;

// Runs a statement of this layer's own, before the authorizer is set; false
// when SQLite refuses it.
bool Exec(sqlite3* db, const char* sql, std::vector<std::string>* firstColumn = nullptr) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
    if (firstColumn != nullptr) firstColumn->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

bool EndsWithDb(std::string_view name) { return name.size() > 3 && UpperAscii(name.substr(name.size() - 3)) == ".DB"; }

// The names statements give the table file (code page 932): the file's name,
// and for a .DB file the name without it.
std::vector<std::string> StatementNames(const LocalSql::Rep& rep, const std::string& file) {
  std::string name = file;
  if (rep.tableOptions.utf8Text) {
    auto utf8 = win::Cp932ToUtf8(file);
    if (!utf8) return {};
    name = *utf8;
  }
  std::vector<std::string> names{name};
  if (EndsWithDb(name)) names.push_back(name.substr(0, name.size() - 3));
  return names;
}

// Registers the tables of the folder not yet known; true when there were any.
bool ListTables(LocalSql::Rep& rep) {
  rep.listed = true;
  bool added = false;
  for (const std::string& file : TableFileNames(rep.folder)) {
    if (!rep.listedFiles.insert(file).second) continue;
    auto native = win::NativePath(rep.folder + file);
    if (!native) continue;
    auto table = std::make_unique<TableFile>();
    table->owner = &rep;
    table->native = *native;
    for (const std::string& name : StatementNames(rep, file)) {
      const std::string key = UpperAscii(name);
      // SQLite's own names stay SQLite's; of two files whose names differ in
      // letter case only, the first in byte order is the table.
      if (key.rfind("PRAGMA_", 0) == 0 || rep.sqliteModules.count(key) || rep.tableNames.count(key)) continue;
      ModuleTable* aux = table.get();  // as the module reads its aux data
      if (sqlite3_create_module_v2(rep.db, name.c_str(), &ParadoxModule(), aux, nullptr) != SQLITE_OK) continue;
      rep.tableNames[key] = table.get();
    }
    rep.tables.push_back(std::move(table));
    added = true;
  }
  return added;
}

bool KnownTable(const LocalSql::Rep& rep, const std::string& name) {
  return rep.tableNames.count(UpperAscii(name)) != 0;
}

// The statement as SQLite is given it: each two-part name of a table of the
// folder as the one quoted name of that table. OriginalOffset maps a position
// in it back to the statement as written.
struct Resolved {
  std::string text;
  std::vector<std::pair<size_t, std::ptrdiff_t>> shifts;  // from this position in text on, by so much
  size_t OriginalOffset(size_t at) const {
    std::ptrdiff_t shift = 0;
    for (const auto& [from, by] : shifts)
      if (at >= from) shift = by;
    return static_cast<size_t>(static_cast<std::ptrdiff_t>(at) - shift);
  }
};

Resolved Resolve(const LocalSql::Rep& rep, const std::string& sql, const StatementTables& named) {
  Resolved out;
  size_t copied = 0;
  for (const TableReference& ref : named.tables) {
    if (!ref.twoParts || !KnownTable(rep, ref.name)) continue;
    out.text.append(sql, copied, ref.begin - copied);
    out.text += Quote(ref.name, '"');
    copied = ref.end;
    out.shifts.emplace_back(out.text.size(),
                            static_cast<std::ptrdiff_t>(out.text.size()) - static_cast<std::ptrdiff_t>(copied));
  }
  out.text.append(sql, copied, std::string::npos);
  return out;
}

bool SqliteOwnName(const LocalSql::Rep& rep, const std::string& upper) {
  return upper.rfind("SQLITE_", 0) == 0 || upper.rfind("PRAGMA_", 0) == 0 || rep.sqliteModules.count(upper) != 0;
}

// The first name where a table stands that is no table: not of the folder,
// not the statement's own (WITH), not SQLite's.
const TableReference* MissingTable(const LocalSql::Rep& rep, const StatementTables& named) {
  for (const TableReference& ref : named.tables) {
    if (!ref.tablePosition || ref.function || KnownTable(rep, ref.name)) continue;
    const std::string upper = UpperAscii(ref.name);
    if (named.defined.count(upper) || SqliteOwnName(rep, upper)) continue;
    const std::string schema = UpperAscii(ref.first);
    if (ref.twoParts && (schema == "MAIN" || schema == "TEMP")) {
      const std::string table = UpperAscii(ref.second);
      if (KnownTable(rep, ref.second) || SqliteOwnName(rep, table)) continue;
    }
    return &ref;
  }
  return nullptr;
}

EDBEngineError MissingTableError(const LocalSql::Rep& rep, const std::string& name) {
  // A table is a file of the folder, never a path to elsewhere.
  if (name.find_first_of("\\/:") != std::string::npos)
    return EDBEngineError(errc::kInvalidTableName, EngineMessage(errc::kInvalidTableName, rep.Says(name)));
  const std::string file = name.find('.') == std::string::npos ? name + ".DB" : name;
  return EDBEngineError(errc::kNoSuchTable, EngineMessage(errc::kNoSuchTable, rep.Says(file)));
}

// The error of a statement that SQLite did not prepare, SQLite's words aside.
EDBEngineError PrepareError(const LocalSql::Rep& rep, const std::string& sql) {
  const std::string message = sqlite3_errmsg(rep.db);
  if (message.find(kMayNotBeModified) != std::string::npos) return ReadOnlyRefusal(StatementKind(sql));
  if (message.rfind(kNoSuchColumn, 0) == 0)
    return EDBEngineError(errc::kUnknownField,
                          EngineMessage(errc::kUnknownField, rep.Says(message.substr(std::strlen(kNoSuchColumn)))));
  return EDBEngineError(errc::kSqlError, "Invalid SQL statement: " + rep.Says(message));
}

}  // namespace

std::vector<std::string> TableFileNames(const std::string& folder) {
  std::vector<std::string> files;
  win::WIN32_FIND_DATAA data;
  const win::HANDLE find = win::FindFirstFileA((folder + "*.DB").c_str(), &data);
  if (find != win::INVALID_HANDLE_VALUE) {
    do {
      if (!(data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY)) files.emplace_back(data.cFileName);
    } while (win::FindNextFileA(find, &data));
    win::FindClose(find);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// SQLite's temporary files (a sort or a DISTINCT that outgrows memory) go to
// the user's own work folder, never to a shared /var/tmp or %TEMP%.
bool UseWorkFolderForTemporaryFiles() {
  static const bool inWorkFolder = [] {
    std::optional<std::string> native;
    try {
      const std::string work = WorkFolder();
      if (!work.empty()) native = win::NativePath(work);
    } catch (const Exception&) {  // no work folder: memory, as below
    }
    if (!native) {
      sqlite3_hard_heap_limit64(kTemporaryMemory);
      return false;
    }
#ifdef _WIN32
    return sqlite3_win32_set_directory8(SQLITE_WIN32_TEMP_DIRECTORY_TYPE, native->c_str()) == SQLITE_OK;
#else
    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = sqlite3_mprintf("%s", native->c_str());
    return sqlite3_temp_directory != nullptr;
#endif
  }();
  return inWorkFolder;
}

std::shared_ptr<ParadoxTable> LocalSql::Rep::OpenForRun(const TableFile& file) {
  std::shared_ptr<ParadoxTable>& table = (stepping != nullptr ? stepping->opened : preparing)[&file];
  // Each scan reads the table once; a plain scan that must refuse a damaged
  // table before its first row checks the chain first (ParadoxModule.cpp).
  if (!table) table = ParadoxTable::Open(file.native, Passwords(), tableOptions, ParadoxTable::Chain::kCheckAsRead);
  return table;
}

LocalSql::LocalSql(std::string folder, const std::vector<std::string>* passwords, const OpenOptions& tables)
    : rep_(std::make_unique<Rep>()) {
  rep_->folder = std::move(folder);
  rep_->passwords = passwords;
  rep_->tableOptions = tables;
  // SQLite's count of the memory it holds takes a lock on every allocation and
  // nothing here reads it; the setting only takes before SQLite starts.
  static const int kNoMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)kNoMemoryStatistics;
  const bool temporaryFiles = UseWorkFolderForTemporaryFiles();
  // One connection, one thread (see the header): SQLite's own locking on every
  // call would cost more than reading the rows.
  if (sqlite3_open_v2(":memory:", &rep_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(rep_->db);
    throw EDBEngineError(errc::kSqlError, "The SQL engine cannot start.");
  }
  // Double quotes name things, as in the engine's SQL: "NoSuch" is an unknown
  // column, never the text 'NoSuch'.
  sqlite3_db_config(rep_->db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(rep_->db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  if (!temporaryFiles) Exec(rep_->db, "PRAGMA temp_store = MEMORY");
  std::vector<std::string> modules;
  Exec(rep_->db, "SELECT name FROM pragma_module_list", &modules);
  for (const std::string& m : modules) rep_->sqliteModules.insert(UpperAscii(m));
  sqlite3_set_authorizer(rep_->db, Authorize, rep_.get());
}

LocalSql::~LocalSql() {
  // Statements can outlive the connection (a query keeps its statement across
  // a reconnect): they are finalized now and know it, so that none touches
  // the connection or its tables afterwards.
  for (SqlStatement::Rep* statement : rep_->statements) statement->Detach();
  rep_->statements.clear();
  sqlite3_close_v2(rep_->db);
}

namespace {

// One operation of a statement's program, as EXPLAIN lists it.
struct Op {
  std::string name;
  int p1, p2, p3;
};

// The program of stmt; empty when EXPLAIN does not answer.
std::vector<Op> ProgramOf(sqlite3* db, sqlite3_stmt* stmt) {
  std::vector<Op> ops;
  const char* text = sqlite3_sql(stmt);
  sqlite3_stmt* explain = nullptr;
  if (text == nullptr ||
      sqlite3_prepare_v2(db, ("EXPLAIN " + std::string(text)).c_str(), -1, &explain, nullptr) != SQLITE_OK) {
    sqlite3_finalize(explain);
    return {};
  }
  while (sqlite3_step(explain) == SQLITE_ROW)
    ops.push_back(Op{reinterpret_cast<const char*>(sqlite3_column_text(explain, 1)), sqlite3_column_int(explain, 2),
                     sqlite3_column_int(explain, 3), sqlite3_column_int(explain, 4)});
  sqlite3_finalize(explain);
  return ops;
}

// The scan's open and the result row of a program that opens one virtual
// table, filters and steps it once, and does nothing but move values and
// compare rows; nullptrs for any other (an operation outside the list, such
// as a newer SQLite's, leaves the statement to SQLite).
std::pair<const Op*, const Op*> OneScan(const std::vector<Op>& ops) {
  static const std::set<std::string_view> kPassing = {
      "Init",  "Noop",   "Goto",  "Halt",  "Transaction", "Integer",  "String8", "Null",
      "Gosub", "Return", "Jump",  "VOpen", "VFilter",     "VNext",    "VColumn", "Compare",
      "Move",  "Copy",   "SCopy", "If",    "IfPos",       "ResultRow"};
  const Op* open = nullptr;
  const Op* result = nullptr;
  int filters = 0, nexts = 0;
  for (const Op& op : ops) {
    if (!kPassing.count(op.name)) return {};
    if (op.name == "VOpen") {
      if (open != nullptr) return {};
      open = &op;
    }
    if (op.name == "ResultRow") {
      if (result != nullptr) return {};
      result = &op;
    }
    filters += op.name == "VFilter";
    nexts += op.name == "VNext";
  }
  if (open == nullptr || result == nullptr || filters != 1 || nexts != 1) return {};
  for (const Op& op : ops)
    if ((op.name == "VFilter" || op.name == "VNext" || op.name == "VColumn") && op.p1 != open->p1) return {};
  return {open, result};
}

// What writes register r in ops: the operations, each with the register it
// copies (or -1).
std::vector<std::pair<const Op*, int>> WritersOf(const std::vector<Op>& ops, int r) {
  std::vector<std::pair<const Op*, int>> found;
  for (const Op& op : ops) {
    const std::string& n = op.name;
    if ((n == "VColumn" && op.p3 == r) || ((n == "Integer" || n == "String8") && op.p2 == r) ||
        (n == "Null" && r >= op.p2 && r <= std::max(op.p2, op.p3)))
      found.emplace_back(&op, -1);
    else if (n == "SCopy" && op.p2 == r)
      found.emplace_back(&op, op.p1);
    else if (n == "Copy" && r >= op.p2 && r <= op.p2 + op.p3)
      found.emplace_back(&op, op.p1 + (r - op.p2));
    else if (n == "Move" && r >= op.p2 && r < op.p2 + op.p3)
      found.emplace_back(&op, op.p1 + (r - op.p2));
  }
  return found;
}

// The table's column that result register r holds: besides being cleared, it
// is written once, by reading that column or by a copy of such a register;
// -1 otherwise.
int ColumnOf(const std::vector<Op>& ops, int r) {
  for (int depth = 0; depth < 4; ++depth) {
    const Op* only = nullptr;
    int from = -1;
    for (const auto& [writer, source] : WritersOf(ops, r)) {
      if (writer->name == "Null") continue;
      if (only != nullptr) return -1;
      only = writer;
      from = source;
    }
    if (only == nullptr || only->name == "Integer" || only->name == "String8") return -1;
    if (only->name == "VColumn") return only->p2;
    r = from;
  }
  return -1;
}

// The result columns of a statement that only hands on the rows of one
// virtual table's scan, as that table's columns; empty for any other. Read
// from the statement's program: the scan opened and filtered once, no
// operation but moving values and the comparisons of rows that SQLite makes
// for DISTINCT (each of the scan's rows is one group of its own), and every
// result column a column of the table. Anything else, a filter, a function,
// a limit, a second table, leaves the statement to SQLite.
std::vector<int> FeedColumns(sqlite3* db, sqlite3_stmt* stmt) {
  const std::vector<Op> ops = ProgramOf(db, stmt);
  const auto [open, result] = OneScan(ops);
  if (open == nullptr) return {};
  // The flags that If and IfPos test are SQLite's own, never a value read.
  for (const Op& op : ops)
    if (op.name == "If" || op.name == "IfPos")
      for (const auto& [writer, from] : WritersOf(ops, op.p1))
        if (writer->name != "Integer" && writer->name != "Null") return {};
  std::vector<int> columns;
  for (int r = result->p1; r < result->p1 + result->p2; ++r) {
    const int column = ColumnOf(ops, r);
    if (column < 0) return {};
    columns.push_back(column);
  }
  return columns;
}

// The prepared statement, when it reads. The text after it (from tailAt on)
// is the rest of a script when first, else only blanks.
std::unique_ptr<SqlStatement::Rep> Accept(LocalSql::Rep& rep, sqlite3_stmt* stmt, const std::string& sql, size_t tailAt,
                                          bool first) {
  auto statement = std::make_unique<SqlStatement::Rep>();
  statement->owner = &rep;
  statement->stmt = stmt;
  statement->opened.swap(rep.preparing);
  statement->fresh = true;
  statement->tail = tailAt;
  rep.statements.insert(statement.get());
  while (!first && tailAt < sql.size() && static_cast<unsigned char>(sql[tailAt]) <= 0x20) ++tailAt;
  if (!first && tailAt < sql.size()) throw EDBEngineError(errc::kSqlError, "Only one statement can be run at a time.");
  if (const std::string kind = StatementKind(sql); !sqlite3_stmt_readonly(stmt) || !ReadingKind(kind))
    throw ReadOnlyRefusal(kind);
  // A table that a description (PRAGMA table_info) names but cannot read.
  if (rep.moduleError) throw *rep.moduleError;
  if (rep.distinctPlanned) statement->feedColumns = FeedColumns(rep.db, stmt);
  return statement;
}

}  // namespace

std::unique_ptr<SqlStatement> LocalSql::PrepareText(std::string_view script, bool first) {
  if (!rep_->listed) ListTables(*rep_);
  std::string sql(script);
  size_t skipped = 0;  // where sql begins in script: empty statements passed over
  StatementTables named = FindTableReferences(sql);
  for (bool relisted = false;;) {
    const Resolved resolved = Resolve(*rep_, sql, named);
    rep_->ResetErrors();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const std::string& text = resolved.text;
    const int rc = sqlite3_prepare_v2(rep_->db, text.c_str(), static_cast<int>(text.size()), &stmt, &tail);
    const size_t tailAt =
        tail != nullptr ? resolved.OriginalOffset(static_cast<size_t>(tail - text.c_str())) : sql.size();
    if (rc == SQLITE_OK && stmt != nullptr) {
      auto statement = Accept(*rep_, stmt, sql, tailAt, first);
      statement->tail += skipped;
      return std::unique_ptr<SqlStatement>(new SqlStatement(std::move(statement)));
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_OK && first) {
      // Blanks and comments up to a ';' or the end: an empty statement.
      if (tailAt >= sql.size()) return nullptr;
      if (tailAt > 0) {
        skipped += tailAt;
        sql.erase(0, tailAt);
        named = FindTableReferences(sql);
        continue;
      }
    }
    if (rc == SQLITE_OK) throw EDBEngineError(errc::kSqlError, "The statement is empty.");
    if (rep_->moduleError) throw *rep_->moduleError;  // the table itself refused: its code
    if (rep_->refused || rep_->refusedFunction) throw RefusalOf(*rep_, sql);
    if (const TableReference* missing = MissingTable(*rep_, named)) {
      if (!relisted && ListTables(*rep_)) {  // a table made since the folder was listed
        relisted = true;
        continue;
      }
      throw MissingTableError(*rep_, missing->name);
    }
    throw PrepareError(*rep_, sql);
  }
}

}  // namespace bde
