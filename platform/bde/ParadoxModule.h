// The virtual-table module over the table reader, shared by local SQL (one
// eponymous table per file of the folder) and the loadable extension (tables
// made by CREATE VIRTUAL TABLE ... USING paradox(...)). Its owner says how a
// table is opened and what becomes of an engine error raised inside it.
#pragma once

#include "platform/bde/SqliteApi.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bde/EngineError.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/bde/SqlStatement.h"

namespace bde {

struct DistinctRows;

// A table of the module.
class ModuleTable {
 public:
  virtual ~ModuleTable() = default;
  // The table as the statement being run reads it. Raises EDBEngineError.
  virtual std::shared_ptr<ParadoxTable> OpenForRun() = 0;
  // An engine error that the module has handed to SQLite as a message.
  virtual void Keep(const EDBEngineError& e) = 0;
  // The error's message as SQLite is given it.
  virtual std::string Says(const EDBEngineError& e) const { return e.what(); }
  // Local SQL's fast path for a distinct scan, which the extension's tables
  // lack: DistinctPlanned says that the statement being prepared has such a
  // plan; FeedFrom hands the scan's rows to the statement being stepped when
  // it takes them without SQLite's per-row program, and returns it (nullptr:
  // not fed); StopFeeding ends what FeedFrom began.
  virtual void DistinctPlanned() {}
  // True when the caller takes a plain scan's rows before a damage that the
  // block chain shows later (kzsql); else the chain is checked before the
  // first row.
  virtual bool RowsBeforeDamage() const { return false; }
  virtual SqlStatement::Rep* FeedFrom(DistinctRows&) { return nullptr; }
  virtual void StopFeeding(SqlStatement::Rep*) {}
  // The layout, from the opening that declared the table (again after a
  // failure: passwords added later count).
  std::optional<TableInfo> info;
};

// Makes the table of CREATE VIRTUAL TABLE's arguments (those after the module
// name, as written). Raises std::exception, whose what() SQLite is given.
using ModuleTableMaker = std::unique_ptr<ModuleTable> (*)(const std::vector<std::string>& arguments);

// The module of eponymous tables: each registered under its names with its
// ModuleTable as aux data; no CREATE VIRTUAL TABLE makes one.
const sqlite3_module& ParadoxModule();
// The module of tables made by CREATE VIRTUAL TABLE; its aux data is a
// ModuleTableMaker*.
const sqlite3_module& ParadoxCreateModule();

// NAME in the quotes of SQL: "TREE""MST".
std::string Quote(std::string_view name, char quote);

}  // namespace bde
