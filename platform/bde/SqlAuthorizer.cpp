// What local SQL lets a statement do. The engine only reads: a statement that
// would write a file (VACUUM INTO, ATTACH of a path), change the connection
// (DETACH, a PRAGMA with a value) or make a table, even a temporary one, is
// refused by what it is. SQLite counts ATTACH and DETACH as read-only and lets
// a read-only connection create TEMP tables, so the authorizer lists what
// reading needs and refuses the rest; sqlite3_stmt_readonly then catches what
// never reaches it (VACUUM). Functions are let through by name.
#include <sqlite3.h>

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bde/LocalSqlRep.h"
#include "platform/bde/TableReferences.h"

namespace bde {
namespace {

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

// The pragmas that describe a table; they take its name as their value.
constexpr const char* kDescribingPragmas[] = {"table_info", "table_xinfo", "table_list",
                                              "index_list", "index_info",  "index_xinfo"};

// SQLite's documented functions: the core scalar functions, the aggregate and
// window functions, the date and time, JSON and math functions (names that a
// newer SQLite adds stay unused on an older one). Left out: load_extension,
// whatever reads or writes files or hands out pointers (fts3_tokenizer,
// readfile, writefile, edit and the like never appear here), and SQLite's
// sqlite_* internals other than sqlite_version. doc/kzsql.md lists the same
// names.
constexpr const char* kFunctions[] = {
    // core scalar functions
    "abs", "changes", "char", "coalesce", "concat", "concat_ws", "format", "glob", "hex", "if", "ifnull", "iif",
    "instr", "last_insert_rowid", "length", "like", "likelihood", "likely", "lower", "ltrim", "max", "min", "nullif",
    "octet_length", "printf", "quote", "random", "randomblob", "replace", "round", "rtrim", "sign", "soundex",
    "sqlite_version", "substr", "substring", "total_changes", "trim", "typeof", "unhex", "unicode", "unistr",
    "unlikely", "upper", "zeroblob",
    // aggregate functions
    "avg", "count", "group_concat", "string_agg", "sum", "total",
    // window functions
    "row_number", "rank", "dense_rank", "percent_rank", "cume_dist", "ntile", "lag", "lead", "first_value",
    "last_value", "nth_value",
    // date and time functions (CURRENT_DATE and its kin are functions too)
    "date", "time", "datetime", "julianday", "unixepoch", "strftime", "timediff", "current_date", "current_time",
    "current_timestamp",
    // JSON functions, -> and ->> among them
    "json", "jsonb", "json_array", "jsonb_array", "json_array_length", "json_error_position", "json_extract",
    "jsonb_extract", "->", "->>", "json_insert", "jsonb_insert", "json_object", "jsonb_object", "json_patch",
    "jsonb_patch", "json_pretty", "json_remove", "jsonb_remove", "json_replace", "jsonb_replace", "json_set",
    "jsonb_set", "json_type", "json_valid", "json_quote", "json_group_array", "jsonb_group_array", "json_group_object",
    "jsonb_group_object",
    // math functions
    "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh", "degrees", "exp",
    "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power", "radians", "sin", "sinh", "sqrt", "tan", "tanh",
    "trunc"};

bool AllowedFunction(const char* name) {
  if (name == nullptr) return false;
  for (const char* allowed : kFunctions)
    if (sqlite3_stricmp(name, allowed) == 0) return true;
  return false;
}

void Refuse(LocalSql::Rep& rep, int action) {
  // A statement that makes or drops something first writes the schema table:
  // the later, more telling action names it.
  const bool rowChange = action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE;
  if (!rep.refused || (rep.refusedRowChange && !rowChange)) {
    rep.refused = ActionName(action);
    rep.refusedRowChange = rowChange;
  }
}

}  // namespace

const std::vector<const char*>& AllowedFunctions() {
  static const std::vector<const char*> names(std::begin(kFunctions), std::end(kFunctions));
  return names;
}

int Authorize(void* aux, int action, const char* arg1, const char* arg2, const char*, const char*) {
  auto* rep = static_cast<LocalSql::Rep*>(aux);
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    case SQLITE_FUNCTION:
      if (AllowedFunction(arg2)) return SQLITE_OK;
      if (!rep->refusedFunction) rep->refusedFunction = arg2 != nullptr ? arg2 : "";
      return SQLITE_DENY;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      // SQLite declares a virtual table (one of the folder's, json_each,
      // pragma_table_info) as a CREATE TABLE that writes the schema table. A
      // statement that would make or drop something is refused by that action.
      if (arg1 != nullptr &&
          (sqlite3_stricmp(arg1, "sqlite_master") == 0 || sqlite3_stricmp(arg1, "sqlite_temp_master") == 0))
        return SQLITE_OK;
      break;
    case SQLITE_PRAGMA:
      // Reading a setting or describing a table; setting one is refused.
      if (arg2 == nullptr) return SQLITE_OK;
      for (const char* describe : kDescribingPragmas)
        if (arg1 != nullptr && sqlite3_stricmp(arg1, describe) == 0) return SQLITE_OK;
      break;
    default: break;
  }
  Refuse(*rep, action);
  return SQLITE_DENY;
}

std::string StatementKind(const std::string& sql) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < sql.size() && words.size() < 5) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c <= 0x20 || c == '(' || c == ';') {  // an empty statement before it too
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

bool ReadingKind(const std::string& kind) {
  for (const char* reading : {"SELECT", "WITH", "VALUES", "EXPLAIN", "PRAGMA"})
    if (kind == reading) return true;
  return false;
}

EDBEngineError ReadOnlyRefusal(const std::string& kind) {
  return EDBEngineError(errc::kSqlError, "Only statements that read are run; " + kind + " statements are refused.");
}

EDBEngineError RefusalOf(const LocalSql::Rep& rep, const std::string& sql) {
  if (rep.refusedFunction)
    return EDBEngineError(errc::kSqlError, "The SQL function " + rep.Says(*rep.refusedFunction) +
                                               " is refused: only SQLite's core, aggregate, window, date and "
                                               "time, JSON and math functions are run.");
  const std::string kind = StatementKind(sql);
  if (kind == "WITH" || kind == "EXPLAIN") return ReadOnlyRefusal(*rep.refused);
  if (!ReadingKind(kind) || *rep.refused == kind) return ReadOnlyRefusal(kind);
  // A statement that reads, with a part that does not: the part is named.
  return EDBEngineError(errc::kSqlError, "Only statements that read are run; the " + std::string(*rep.refused) +
                                             " in this " + kind + " statement is refused.");
}

}  // namespace bde
