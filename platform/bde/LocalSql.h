// Local SQL over a folder of Paradox tables: one in-memory SQLite connection
// per database object, with the tables reached through a virtual-table module.
//
// The tables are the folder's .DB files, listed when the first statement is
// prepared (and again when a statement names a table not yet seen). A table
// is named the ways the engine accepts for a folder database (TREEMST.DB,
// "TREEMST.DB", TREEMST), without regard to letter case; it is opened, and
// its layout learnt, when a statement first names it, and every read-only
// description answers for it (PRAGMA table_info("TREEMST.DB"),
// pragma_table_info('TREEMST')). Text is code page 932 bytes and compares as
// bytes (or as the options given at construction say). Each run of a
// statement opens each table it reads once, afresh (the first run, the
// opening made to prepare it), and takes no lock (dirty reads). SQLite's temporary files go
// to the user's work folder (WorkFolder in SysUtils.h). Not thread-safe: one
// connection, one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/bde/EngineError.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/bde/SqlStatement.h"

namespace bde {

class LocalSql {
 public:
  // folder: the database folder in Windows form, ending in "\". passwords:
  // read when a table is scanned, so that passwords added later count.
  // tables: how tables are opened; the default gives code page 932 text.
  LocalSql(std::string folder, const std::vector<std::string>* passwords, const OpenOptions& tables = {});
  ~LocalSql();
  LocalSql(const LocalSql&) = delete;
  LocalSql& operator=(const LocalSql&) = delete;

  // sql holds one statement. Raises EDBEngineError (kSqlError, kNoSuchTable,
  // kUnknownField, ...).
  std::unique_ptr<SqlStatement> Prepare(const std::string& sql) { return PrepareText(sql, false); }
  // The first statement of script, which may hold several: blanks, comments
  // and empty statements before it are passed over, and its TailOffset()
  // says where the rest begins. nullptr when no statement is left.
  std::unique_ptr<SqlStatement> PrepareFirst(std::string_view script) { return PrepareText(script, true); }

  struct Rep;

 private:
  std::unique_ptr<SqlStatement> PrepareText(std::string_view sql, bool first);
  std::unique_ptr<Rep> rep_;
};

// The table files of a folder (Windows form, ending in "\"): its "*.DB" files,
// sorted, code page 932 names.
std::vector<std::string> TableFileNames(const std::string& folder);

}  // namespace bde
