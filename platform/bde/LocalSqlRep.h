// The state that the connection, its statements and the table module share:
// one connection's, never another thread's.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bde/EngineError.h"
#include "platform/bde/LocalSql.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/bde/SqlStatement.h"

namespace bde {

struct LocalSql::Rep {
  sqlite3* db = nullptr;
  std::string folder;
  const std::vector<std::string>* passwords = nullptr;
  OpenOptions tableOptions;
  std::vector<std::string> tableFiles;  // native paths, by the number the module is given
  std::set<std::string> attachedSchemas;
  // Set while this layer runs statements of its own (attaching tables);
  // otherwise only statements that read are let through.
  bool internal = false;
  // What the authorizer refused since the last reset, and whether that was a
  // row change (which a later, more telling action replaces).
  std::optional<std::string> refused;
  bool refusedRowChange = false;
  // The first engine error raised inside the module since the last reset.
  std::optional<EngineError> moduleError;

  // Statements prepared on this connection that are still alive.
  std::set<SqlStatement::Rep*> statements;

  const std::vector<std::string>& Passwords() const {
    static const std::vector<std::string> none;
    return passwords ? *passwords : none;
  }
  void Keep(const EngineError& e) {
    if (!moduleError) moduleError = e;
  }
};

struct SqlStatement::Rep {
  LocalSql::Rep* owner = nullptr;
  sqlite3_stmt* stmt = nullptr;
  size_t tail = 0;  // offset of the text after the statement
  ~Rep() {
    if (owner != nullptr) owner->statements.erase(this);
    sqlite3_finalize(stmt);
  }
  void Detach() {
    sqlite3_finalize(stmt);
    stmt = nullptr;
    owner = nullptr;
  }
  // Raises when the connection this statement was prepared on is gone.
  sqlite3_stmt* Live() const {
    if (stmt == nullptr) throw EngineError(errc::kNotConnected, "The statement's database connection was closed.");
    return stmt;
  }
};

// NAME in the quotes of SQL: "TREE""MST".
std::string Quote(std::string_view name, char quote);

// The virtual-table module "paradox" over the table reader; its aux data is
// the connection's Rep, its one argument the number of the file in tableFiles.
const sqlite3_module& ParadoxModule();

}  // namespace bde
