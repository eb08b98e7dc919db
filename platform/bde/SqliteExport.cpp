// The new file is written with its journal in memory and without syncs: until
// Finish returns it is no database anyone relies on. The journal stays so that
// a table that fails is removed by rolling back to its savepoint; pages the
// file did not have before are never journaled, so it stays small.
#include "platform/bde/SqliteExport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bde/DBTables.h"
#include "platform/bde/LocalSql.h"
#include "platform/bde/LocalSqlRep.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/win/Windows.h"

#ifdef _WIN32
#include "platform/win/File.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace bde {
namespace {

std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

const char* ExportType(std::uint8_t type) {
  switch (type) {
    case ftype::kAlpha:
    case ftype::kMemo:
    case ftype::kBcd:
    case ftype::kDate:
    case ftype::kTime:
    case ftype::kTimestamp: return "TEXT";
    case ftype::kShort:
    case ftype::kLong:
    case ftype::kAutoInc:
    case ftype::kLogical: return "INTEGER";
    case ftype::kNumber:
    case ftype::kMoney: return "REAL";
    default: return "BLOB";
  }
}

std::string ColumnName(const FieldInfo& f, std::size_t i) {
  return QuoteName(f.name.value_or("FIELD" + std::to_string(i + 1)));
}

// Records that break the key being declared.
struct KeyBroken {
  std::string why;
};

// A prepared statement, finalized with its owner.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

}  // namespace

struct SqliteExport::Rep {
  sqlite3* db = nullptr;

  [[noreturn]] void Fail(const std::string& what) const {
    throw EDBEngineError(errc::kSqlError, MessageText(what + ": " + sqlite3_errmsg(db)));
  }
  void Exec(const std::string& sql) const {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail("SQLite refused " + sql);
  }
};

SqliteExport::SqliteExport(const std::string& nativePath) : rep_(std::make_unique<Rep>()) {
  // Made here, exclusively: an existing file (or a link in its place) is never
  // overwritten.
#ifdef _WIN32
  // CREATE_NEW fails on a link in the way too.
  const auto windowsPath = win::WindowsPath(nativePath);
  win::File made(windowsPath ? win::CreateFileA(windowsPath->c_str(), win::GENERIC_WRITE, win::CREATE_NEW)
                             : win::INVALID_HANDLE_VALUE);
  if (!made.Valid())
    throw EDBEngineError(errc::kSqlError, "The export file cannot be made: " + MessageText(nativePath) + ": " +
                                              win::SystemErrorMessage(win::GetLastError()));
  made.Close();
#else
  const int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
    throw EDBEngineError(errc::kSqlError,
                         "The export file cannot be made: " + MessageText(nativePath) + ": " + std::strerror(errno));
  ::close(fd);
#endif
  UseWorkFolderForTemporaryFiles();
  if (sqlite3_open_v2(nativePath.c_str(), &rep_->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string message = rep_->db != nullptr ? sqlite3_errmsg(rep_->db) : "out of memory";
    sqlite3_close(rep_->db);
    throw EDBEngineError(errc::kSqlError, "The export file cannot be opened: " + MessageText(message));
  }
  rep_->Exec("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; BEGIN");
}

SqliteExport::~SqliteExport() {
  if (sqlite3_get_autocommit(rep_->db) == 0) sqlite3_exec(rep_->db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(rep_->db);
}

ExportedTable SqliteExport::AddTable(const std::string& name, const ParadoxTable& table,
                                     const std::function<void(std::uint64_t)>& progress) {
  const TableInfo& info = table.Info();
  const std::size_t keys = std::min<std::size_t>(info.keyFieldCount, info.fields.size());
  ExportedTable result;
  if (keys > 0) {
    try {
      result.records = CopyTable(name, table, keys, progress);
      result.primaryKey = true;
      return result;
    } catch (const KeyBroken& broken) {
      result.keyBroken = broken.why;
    }
  }
  result.records = CopyTable(name, table, 0, progress);
  return result;
}

namespace {

// Binds v as parameter at of stmt; text holds what a date or time becomes.
void Bind(sqlite3_stmt* stmt, int at, const Value& v, std::string& text) {
  switch (v.Kind()) {
    case ValueKind::kNull: sqlite3_bind_null(stmt, at); break;
    case ValueKind::kInteger: sqlite3_bind_int64(stmt, at, v.AsInteger()); break;
    case ValueKind::kBool: sqlite3_bind_int(stmt, at, v.AsBool() ? 1 : 0); break;
    case ValueKind::kDouble: sqlite3_bind_double(stmt, at, v.AsDouble()); break;
    case ValueKind::kText:
    case ValueKind::kDecimal:
      sqlite3_bind_text(stmt, at, v.Bytes().data(), static_cast<int>(v.Bytes().size()), SQLITE_STATIC);
      break;
    case ValueKind::kDate:
    case ValueKind::kTime:
    case ValueKind::kTimestamp:
      text = v.Kind() == ValueKind::kDate   ? DateText(v.Days())
             : v.Kind() == ValueKind::kTime ? TimeText(v.Milliseconds())
                                            : TimestampText(v.TimestampMs());
      sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    default: sqlite3_bind_blob(stmt, at, v.Bytes().data(), static_cast<int>(v.Bytes().size()), SQLITE_STATIC); break;
  }
}

}  // namespace

std::uint64_t SqliteExport::CopyTable(const std::string& name, const ParadoxTable& table, std::size_t keys,
                                      const std::function<void(std::uint64_t)>& progress) {
  const TableInfo& info = table.Info();
  std::string create = "CREATE TABLE " + QuoteName(name) + " (";
  std::string insert = "INSERT INTO " + QuoteName(name) + " VALUES (";
  std::string key;
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const FieldInfo& f = info.fields[i];
    const std::string column = ColumnName(f, i);
    create += (i ? ", " : "") + column + " " + ExportType(f.type);
    insert += i ? ",?" : "?";
    if (i < keys) key += (i ? ", " : "") + column;
  }
  if (keys > 0) create += ", PRIMARY KEY (" + key + ")";
  create += ")";
  insert += ")";
  std::uint64_t count = 0;
  rep_->Exec("SAVEPOINT export_table");
  try {
    rep_->Exec(create);
    Stmt stmt;
    if (sqlite3_prepare_v2(rep_->db, insert.c_str(), -1, &stmt.s, nullptr) != SQLITE_OK)
      rep_->Fail("SQLite refused " + insert);
    Cursor cursor = table.NewCursor();
    std::string text;
    while (cursor.Next()) {
      for (size_t i = 0; i < info.fields.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        const Value v = cursor.GetChecked(i);
        // SQL's key is never NULL (and SQLite would number a NULL integer key).
        if (i < keys && v.Kind() == ValueKind::kNull)
          throw KeyBroken{"record " + std::to_string(count + 1) + " has a blank key field " +
                          ColumnName(info.fields[i], i)};
        Bind(stmt.s, at, v, text);
      }
      const int step = sqlite3_step(stmt.s);
      if (step == SQLITE_CONSTRAINT && keys > 0)
        throw KeyBroken{"record " + std::to_string(count + 1) + " repeats the key of an earlier one"};
      if (step != SQLITE_DONE) rep_->Fail("A row cannot be written");
      sqlite3_reset(stmt.s);
      if (++count % 4096 == 0 && progress) progress(count);
    }
    if (progress) progress(count);
  } catch (...) {
    sqlite3_exec(rep_->db, "ROLLBACK TO export_table; RELEASE export_table", nullptr, nullptr, nullptr);
    throw;
  }
  rep_->Exec("RELEASE export_table");
  return count;
}

ExportedTable SqliteExport::AddTable(const std::string& name, const TDatabase& database, const std::string& tableFile,
                                     const std::function<void(std::uint64_t)>& progress) {
  const std::string path = database.Folder() + tableFile;
  const auto native = win::NativePath(path);
  const TSession* session = database.Session();
  if (!database.Connected() || session == nullptr || !native)
    throw EDBEngineError(errc::kCannotAccessFile, "Cannot access the file " + path + ".");
  return AddTable(name, *ParadoxTable::Open(*native, session->Passwords(), database.TableOptions), progress);
}

void SqliteExport::Finish() { rep_->Exec("COMMIT"); }

}  // namespace bde
