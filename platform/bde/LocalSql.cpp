// Local SQL: SQLite with the virtual-table module "paradox" over the table
// reader. SQLite tells which table a statement names by refusing it ("no such
// table: NAME"); the name is then attached as a virtual table and the
// statement prepared again. NAME in main is the quoted form "TREEMST.DB"; the
// unquoted TREEMST.DB is the table DB of a schema TREEMST, attached for it.
#include "platform/bde/LocalSql.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bde/LocalSqlRep.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/win/Windows.h"

namespace bde {
namespace {

constexpr const char* kNoSuchTable = "no such table: ";
constexpr const char* kNoSuchColumn = "no such column: ";
constexpr const char* kMayNotBeModified = "may not be modified";  // a table of the module written to

}  // namespace

std::string Quote(std::string_view name, char quote) {
  std::string out(1, quote);
  for (char c : name) {
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}

std::string DeclaredColumnType(const FieldInfo& field) {
  const FieldType* known = FindFieldType(field.type);
  std::string type = known != nullptr ? known->declared : "BLOB";
  // Appended piece by piece: GCC 12, optimising, takes "(" + std::string&& for
  // an overlapping copy (-Wrestrict) and fails the build with warnings as errors.
  if (field.type == ftype::kAlpha) {
    type += '(';
    type += std::to_string(field.sizeByte);
    type += ')';
  }
  return type;
}

namespace {

// The engine only reads: a statement that would write a file (VACUUM INTO,
// ATTACH of a path), change the connection (DETACH, a PRAGMA with a value) or
// make a table, even a temporary one, is refused by what it is. SQLite counts
// ATTACH and DETACH as read-only and lets a read-only connection create TEMP
// tables, so the authorizer lists what reading needs and refuses the rest;
// sqlite3_stmt_readonly then catches what never reaches it (VACUUM).
const char* ActionName(int action) {
  switch (action) {
    case SQLITE_CREATE_INDEX: return "CREATE INDEX";
    case SQLITE_CREATE_TABLE: return "CREATE TABLE";
    case SQLITE_CREATE_TEMP_INDEX: return "CREATE TEMP INDEX";
    case SQLITE_CREATE_TEMP_TABLE: return "CREATE TEMP TABLE";
    case SQLITE_CREATE_TEMP_TRIGGER: return "CREATE TEMP TRIGGER";
    case SQLITE_CREATE_TEMP_VIEW: return "CREATE TEMP VIEW";
    case SQLITE_CREATE_TRIGGER: return "CREATE TRIGGER";
    case SQLITE_CREATE_VIEW: return "CREATE VIEW";
    case SQLITE_DELETE: return "DELETE";
    case SQLITE_DROP_INDEX: return "DROP INDEX";
    case SQLITE_DROP_TABLE: return "DROP TABLE";
    case SQLITE_DROP_TEMP_INDEX: return "DROP TEMP INDEX";
    case SQLITE_DROP_TEMP_TABLE: return "DROP TEMP TABLE";
    case SQLITE_DROP_TEMP_TRIGGER: return "DROP TEMP TRIGGER";
    case SQLITE_DROP_TEMP_VIEW: return "DROP TEMP VIEW";
    case SQLITE_DROP_TRIGGER: return "DROP TRIGGER";
    case SQLITE_DROP_VIEW: return "DROP VIEW";
    case SQLITE_INSERT: return "INSERT";
    case SQLITE_PRAGMA: return "PRAGMA";
    case SQLITE_TRANSACTION: return "transaction";
    case SQLITE_UPDATE: return "UPDATE";
    case SQLITE_ATTACH: return "ATTACH";
    case SQLITE_DETACH: return "DETACH";
    case SQLITE_ALTER_TABLE: return "ALTER TABLE";
    case SQLITE_REINDEX: return "REINDEX";
    case SQLITE_ANALYZE: return "ANALYZE";
    case SQLITE_CREATE_VTABLE: return "CREATE VIRTUAL TABLE";
    case SQLITE_DROP_VTABLE: return "DROP VIRTUAL TABLE";
    case SQLITE_SAVEPOINT: return "SAVEPOINT";
    default: return "this";
  }
}

int Authorize(void* aux, int action, const char* arg1, const char* arg2, const char*, const char*) {
  auto* rep = static_cast<LocalSql::Rep*>(aux);
  if (rep->internal) return SQLITE_OK;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    case SQLITE_PRAGMA:
      // Reading a setting or describing a table; setting one is refused.
      if (arg2 == nullptr) return SQLITE_OK;
      for (const char* describe : {"table_info", "table_xinfo", "table_list", "index_list", "index_info"})
        if (arg1 != nullptr && sqlite3_stricmp(arg1, describe) == 0) return SQLITE_OK;
      break;
    default: break;
  }
  // A statement that makes or drops something first writes the schema table:
  // the later, more telling action names it.
  const bool rowChange = action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
  if (!rep->refused || (rep->refusedRowChange && !rowChange)) {
    rep->refused = ActionName(action);
    rep->refusedRowChange = rowChange;
  }
  return SQLITE_DENY;
}

// The statement's leading keywords, upper-cased, after blanks, comments,
// parentheses and empty statements (";"): "SELECT", "VACUUM", and for CREATE
// and DROP up to the kind of object ("CREATE TEMP TABLE").
std::string StatementKind(std::string_view sql) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < sql.size() && words.size() < 5) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c <= 0x20 || c == '(' || c == ';') {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      i = sql.find('\n', i);
    } else if (sql.compare(i, 2, "/*") == 0) {
      i = sql.find("*/", i + 2);
      if (i != std::string::npos) i += 2;
    } else if (std::isalpha(c)) {
      std::string word;
      for (; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i)
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
      words.push_back(std::move(word));
      if (words.front() != "CREATE" && words.front() != "DROP") break;
      if (words.back() == "TABLE" || words.back() == "VIEW" || words.back() == "INDEX" || words.back() == "TRIGGER")
        break;
    } else {
      break;
    }
  }
  std::string kind;
  for (const std::string& w : words) kind += (kind.empty() ? "" : " ") + w;
  return kind.empty() ? "this" : kind;
}

// Statements that read begin with one of these; anything else is refused even
// where it would change nothing today (REINDEX of no index).
bool ReadingKind(const std::string& kind) {
  for (const char* reading : {"SELECT", "WITH", "VALUES", "EXPLAIN", "PRAGMA"})
    if (kind == reading) return true;
  return false;
}

EngineError ReadOnlyRefusal(const std::string& kind) {
  return EngineError(errc::kSqlError, "Only statements that read are run; " + kind + " statements are refused.");
}

}  // namespace

LocalSql::LocalSql(std::string folder, const std::vector<std::string>* passwords, const OpenOptions& tables)
    : rep_(std::make_unique<Rep>()) {
  rep_->folder = std::move(folder);
  rep_->passwords = passwords;
  rep_->tableOptions = tables;
  // SQLite's count of the memory it holds takes a lock on every allocation and
  // nothing here reads it; the setting only takes before SQLite starts.
  static const int kNoMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)kNoMemoryStatistics;
  // One connection, one thread (see the header): SQLite's own locking on every
  // call would cost more than reading the rows.
  if (sqlite3_open_v2(":memory:", &rep_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(rep_->db);
    throw EngineError(errc::kSqlError, "The SQL engine cannot start.");
  }
  // Double quotes name things, as in the engine's SQL: "NoSuch" is an unknown
  // column, never the text 'NoSuch'.
  sqlite3_db_config(rep_->db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(rep_->db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_create_module(rep_->db, "paradox", &ParadoxModule(), rep_.get());
  sqlite3_set_authorizer(rep_->db, Authorize, rep_.get());
}

namespace {

void Exec(LocalSql::Rep& rep, const std::string& sql) {
  rep.moduleError.reset();
  char* error = nullptr;
  rep.internal = true;
  const int rc = sqlite3_exec(rep.db, sql.c_str(), nullptr, nullptr, &error);
  rep.internal = false;
  if (rc != SQLITE_OK) {
    std::string message = error != nullptr ? error : "SQL error";
    sqlite3_free(error);
    if (rep.moduleError) throw *rep.moduleError;  // the table itself refused: its code
    throw EngineError(errc::kSqlError, message);
  }
}

// Attaches the table a statement names; false when no such file exists.
bool AttachTable(LocalSql::Rep& rep, const std::string& name) {
  // A table is a file of the folder, never a path to elsewhere.
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos)
    throw EngineError(errc::kInvalidTableName, EngineMessage(errc::kInvalidTableName, name));
  std::string file = name.find('.') == std::string::npos ? name + ".DB" : name;
  if (rep.tableOptions.utf8Text) {
    // Statements are UTF-8 then; the folder's names are reached in code page 932.
    auto cp932 = win::Utf8ToCp932(file);
    if (!cp932) return false;
    file = *cp932;
  }
  const std::string winPath = rep.folder + file;
  const win::DWORD attributes = win::GetFileAttributesA(winPath.c_str());
  if (attributes == win::INVALID_FILE_ATTRIBUTES || (attributes & win::FILE_ATTRIBUTE_DIRECTORY)) return false;
  auto native = win::NativePath(winPath);
  if (!native) return false;
  rep.tableFiles.push_back(*native);
  const std::string arg = "paradox(" + std::to_string(rep.tableFiles.size() - 1) + ")";
  Exec(rep, "CREATE VIRTUAL TABLE main." + Quote(name, '"') + " USING " + arg);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    const std::string schema = name.substr(0, dot);
    if (rep.attachedSchemas.insert(schema).second) Exec(rep, "ATTACH ':memory:' AS " + Quote(schema, '"'));
    Exec(rep, "CREATE VIRTUAL TABLE " + Quote(schema, '"') + "." + Quote(name.substr(dot + 1), '"') + " USING " + arg);
  }
  return true;
}

}  // namespace

LocalSql::~LocalSql() {
  // Statements can outlive the connection (a query keeps its statement across
  // a reconnect): they are finalized now and know it, so that none touches
  // the connection or its tables afterwards.
  for (SqlStatement::Rep* statement : rep_->statements) statement->Detach();
  rep_->statements.clear();
  sqlite3_close_v2(rep_->db);
}

std::unique_ptr<SqlStatement> LocalSql::PrepareText(std::string_view text, bool first) {
  std::set<std::string> attempted;
  std::string_view sql = text;
  for (;;) {
    rep_->moduleError.reset();
    rep_->refused.reset();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(rep_->db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    const char* end = sql.data() + sql.size();
    if (rc == SQLITE_OK && stmt != nullptr) {
      auto statement = std::make_unique<SqlStatement::Rep>();
      statement->owner = rep_.get();
      statement->stmt = stmt;
      statement->tail = static_cast<size_t>(tail - text.data());
      rep_->statements.insert(statement.get());
      while (!first && tail != end && static_cast<unsigned char>(*tail) <= 0x20) ++tail;
      if (!first && tail != end) throw EngineError(errc::kSqlError, "Only one statement can be run at a time.");
      if (const std::string kind = StatementKind(sql); !sqlite3_stmt_readonly(stmt) || !ReadingKind(kind))
        throw ReadOnlyRefusal(kind);
      return std::unique_ptr<SqlStatement>(new SqlStatement(std::move(statement)));
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_OK && first) {
      // Blanks and comments up to a ';' or the end: an empty statement.
      if (tail == end) return nullptr;
      if (tail > sql.data()) {
        sql.remove_prefix(static_cast<size_t>(tail - sql.data()));
        continue;
      }
    }
    if (rc == SQLITE_OK) throw EngineError(errc::kSqlError, "The statement is empty.");
    if (rep_->moduleError) throw *rep_->moduleError;
    if (rep_->refused) {
      const std::string kind = StatementKind(sql);
      throw ReadOnlyRefusal(kind == "WITH" || kind == "EXPLAIN" ? *rep_->refused : kind);
    }
    const std::string message = sqlite3_errmsg(rep_->db);
    if (message.rfind(kNoSuchTable, 0) == 0) {
      const std::string name = message.substr(std::strlen(kNoSuchTable));
      if (!attempted.insert(name).second || !AttachTable(*rep_, name)) {
        const std::string file = name.find('.') == std::string::npos ? name + ".DB" : name;
        throw EngineError(errc::kNoSuchTable, EngineMessage(errc::kNoSuchTable, file));
      }
      continue;
    }
    if (message.find(kMayNotBeModified) != std::string::npos) throw ReadOnlyRefusal(StatementKind(sql));
    if (message.rfind(kNoSuchColumn, 0) == 0)
      throw EngineError(errc::kUnknownField,
                        EngineMessage(errc::kUnknownField, message.substr(std::strlen(kNoSuchColumn))));
    throw EngineError(errc::kSqlError, "Invalid SQL statement: " + message);
  }
}

}  // namespace bde
