// The virtual-table module: each of its tables is a Paradox table, declared
// from its header and read afresh by every run of a statement (as its owner
// opens it: local SQL's scans of one run share one opening). A scan reads the
// table once; local SQL's tables check their block chain as it goes. Errors
// are handed to the owner with their engine code: no exception crosses
// SQLite's frames.
#include "platform/bde/ParadoxModule.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bde/DistinctScan.h"
#include "platform/bde/FieldTypes.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/bde/ParadoxValue.h"
#include "platform/bde/SqlStatement.h"

namespace bde {
namespace {

struct Vtab {
  sqlite3_vtab base{};
  ModuleTable* file = nullptr;
  std::unique_ptr<ModuleTable> owned;  // a table CREATE VIRTUAL TABLE made
  std::uint64_t rows = 0;
};

struct VtabCursor {
  sqlite3_vtab_cursor base{};
  std::shared_ptr<ParadoxTable> table;
  std::optional<Cursor> cursor;
  bool eof = true;
  // A distinct scan reads the whole table first and hands out its distinct
  // rows in order.
  bool distinct = false;
  DistinctRows found;
  // The statement that reads found without SQLite (ModuleTable::FeedFrom), if any.
  SqlStatement::Rep* feeds = nullptr;
  void StopFeeding() {
    if (feeds != nullptr) reinterpret_cast<Vtab*>(base.pVtab)->file->StopFeeding(feeds);
    feeds = nullptr;
  }
};

int Fail(sqlite3_vtab* vtab, const EDBEngineError& e) {
  auto* v = reinterpret_cast<Vtab*>(vtab);
  v->file->Keep(e);
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", v->file->Says(e).c_str());
  return SQLITE_ERROR;
}

int Declare(sqlite3* db, ModuleTable* file, std::unique_ptr<ModuleTable> owned, sqlite3_vtab** out, char** error) {
  auto vtab = std::make_unique<Vtab>();
  vtab->file = file;
  vtab->owned = std::move(owned);
  std::string schema = "CREATE TABLE x(";
  try {
    // Opened whole, for the run of the statement that names it first: the
    // file is opened once for both.
    if (!file->info) file->info = file->OpenForRun()->Info();
    const TableInfo& info = *file->info;
    vtab->rows = info.recordCount;
    for (size_t i = 0; i < info.fields.size(); ++i) {
      const FieldInfo& f = info.fields[i];
      if (i > 0) schema += ", ";
      schema += Quote(f.name ? *f.name : "FIELD" + std::to_string(i + 1), '"');
      schema += ' ';
      schema += DeclaredColumnType(f);
    }
  } catch (const EDBEngineError& e) {
    file->Keep(e);
    *error = sqlite3_mprintf("%s", file->Says(e).c_str());
    return SQLITE_ERROR;
  }
  schema += ")";
  const int rc = sqlite3_declare_vtab(db, schema.c_str());
  if (rc != SQLITE_OK) {
    *error = sqlite3_mprintf("paradox: %s", sqlite3_errmsg(db));
    return rc;
  }
  *out = &vtab.release()->base;
  return SQLITE_OK;
}

int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char** error) {
  return Declare(db, static_cast<ModuleTable*>(aux), nullptr, out, error);
}

int ConnectMade(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** error) {
  std::unique_ptr<ModuleTable> made;
  try {
    // argv: the module's name, the schema's, the table's, then the arguments.
    made =
        (*static_cast<const ModuleTableMaker*>(aux))(std::vector<std::string>(argv + std::min(argc, 3), argv + argc));
  } catch (const std::exception& e) {
    *error = sqlite3_mprintf("%s", e.what());
    return SQLITE_ERROR;
  }
  ModuleTable* file = made.get();
  return Declare(db, file, std::move(made), out, error);
}

int Disconnect(sqlite3_vtab* vtab) {
  delete reinterpret_cast<Vtab*>(vtab);
  return SQLITE_OK;
}

// A DISTINCT statement whose columns (those of the select list, WHERE and
// ORDER BY alike) are all among the ORDER BY terms is answered by the table
// itself: it keeps one row of each combination and delivers them sorted, so
// SQLite neither sorts nor de-duplicates a million rows. Filters refer only
// to those columns, so dropping duplicates first changes no result.
int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  const auto rows = static_cast<double>(reinterpret_cast<Vtab*>(vtab)->rows);
  info->estimatedCost = rows + 1;
  info->estimatedRows = static_cast<sqlite3_int64>(rows);
  const int mode = sqlite3_vtab_distinct(info);
  if ((mode != 2 && mode != 3) || info->nOrderBy <= 0) return SQLITE_OK;
  sqlite3_uint64 ordered = 0;
  std::string plan;
  for (int i = 0; i < info->nOrderBy; ++i) {
    const int column = info->aOrderBy[i].iColumn;
    if (column < 0 || column >= 63) return SQLITE_OK;
    ordered |= sqlite3_uint64{1} << column;
    plan += std::to_string(column) + (info->aOrderBy[i].desc ? "d," : "a,");
  }
  if ((info->colUsed & ~ordered) != 0) return SQLITE_OK;
  info->idxNum = 1;
  reinterpret_cast<Vtab*>(vtab)->file->DistinctPlanned();
  info->idxStr = sqlite3_mprintf("%s", plan.c_str());
  info->needToFreeIdxStr = 1;
  info->orderByConsumed = 1;
  info->estimatedCost = rows / 2 + 1;
  return SQLITE_OK;
}

DistinctPlan ParsePlan(const char* text) {
  DistinctPlan plan;
  for (const char* p = text; p != nullptr && *p != '\0';) {
    char* end = nullptr;
    plan.columns.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    plan.descending.push_back(*end == 'd');
    p = end + 2;
  }
  return plan;
}

int Open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = &(new VtabCursor)->base;
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
  auto* c = reinterpret_cast<VtabCursor*>(cursor);
  c->StopFeeding();
  delete c;
  return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* base, int idxNum, const char* idxStr, int, sqlite3_value**) {
  auto* c = reinterpret_cast<VtabCursor*>(base);
  auto* vtab = reinterpret_cast<Vtab*>(base->pVtab);
  try {
    // Each scan reads the table as it stands now.
    c->cursor.reset();
    c->StopFeeding();
    c->found = DistinctRows();
    c->table = vtab->file->OpenForRun();
    c->cursor.emplace(c->table->NewCursor());
    c->distinct = idxNum == 1;
    if (c->distinct) {
      c->found.plan = ParsePlan(idxStr);
      ReadDistinct(*c->table, *c->cursor, c->found);
      c->eof = c->found.Count() == 0;
      if (!c->eof) c->feeds = vtab->file->FeedFrom(c->found);
    } else {
      // Rows go to the caller as they are read: a damaged chain is refused
      // before the first, unless the caller takes the rows before the damage.
      if (!vtab->file->RowsBeforeDamage()) c->cursor->CheckChain();
      c->eof = !c->cursor->Next();
    }
  } catch (const EDBEngineError& e) {
    c->eof = true;
    return Fail(base->pVtab, e);
  }
  return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* base) {
  auto* c = reinterpret_cast<VtabCursor*>(base);
  if (c->distinct) {
    c->eof = ++c->found.next >= c->found.Count();
    c->found.FetchAhead(c->found.next);
    return SQLITE_OK;
  }
  try {
    c->eof = !c->cursor->Next();
  } catch (const EDBEngineError& e) {
    c->eof = true;
    return Fail(base->pVtab, e);
  }
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* base) { return reinterpret_cast<VtabCursor*>(base)->eof ? 1 : 0; }

int DistinctColumn(VtabCursor& c, sqlite3_context* ctx, int column) {
  const auto at = std::find(c.found.plan.columns.begin(), c.found.plan.columns.end(), column);
  if (at == c.found.plan.columns.end()) {
    sqlite3_result_null(ctx);  // never asked: the plan holds every column used
    return SQLITE_OK;
  }
  const RowArena::Value& v = c.found.Value(c.found.next, static_cast<size_t>(at - c.found.plan.columns.begin()));
  switch (v.tag) {
    case RowArena::kNull: sqlite3_result_null(ctx); break;
    case RowArena::kNumber:
      if (v.isInteger)
        sqlite3_result_int64(ctx, v.i);
      else
        sqlite3_result_double(ctx, v.d);
      break;
    case RowArena::kText:
      sqlite3_result_text(ctx, v.Bytes().data(), static_cast<int>(v.Bytes().size()), SQLITE_TRANSIENT);
      break;
    case RowArena::kBlob:
      sqlite3_result_blob(ctx, v.Bytes().data(), static_cast<int>(v.Bytes().size()), SQLITE_TRANSIENT);
      break;
  }
  return SQLITE_OK;
}

int Column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int column) {
  auto* c = reinterpret_cast<VtabCursor*>(base);
  if (c->distinct) return DistinctColumn(*c, ctx, column);
  try {
    const Value v = c->cursor->GetChecked(static_cast<size_t>(column));
    switch (v.Kind()) {
      case ValueKind::kNull: sqlite3_result_null(ctx); break;
      case ValueKind::kInteger: sqlite3_result_int64(ctx, v.AsInteger()); break;
      case ValueKind::kDouble: sqlite3_result_double(ctx, v.AsDouble()); break;
      case ValueKind::kBool: sqlite3_result_int(ctx, v.AsBool() ? 1 : 0); break;
      case ValueKind::kText:
      case ValueKind::kDecimal:
        sqlite3_result_text(ctx, v.Bytes().data(), static_cast<int>(v.Bytes().size()), SQLITE_TRANSIENT);
        break;
      case ValueKind::kBytes:
      case ValueKind::kUnreadable:
        sqlite3_result_blob(ctx, v.Bytes().data(), static_cast<int>(v.Bytes().size()), SQLITE_TRANSIENT);
        break;
      case ValueKind::kDate: sqlite3_result_text(ctx, DateText(v.Days()).c_str(), -1, SQLITE_TRANSIENT); break;
      case ValueKind::kTime: sqlite3_result_text(ctx, TimeText(v.Milliseconds()).c_str(), -1, SQLITE_TRANSIENT); break;
      case ValueKind::kTimestamp: {
        const std::string text = TimestampText(v.TimestampMs());
        sqlite3_result_text(ctx, text.c_str(), -1, SQLITE_TRANSIENT);
        break;
      }
    }
  } catch (const EDBEngineError& e) {
    ModuleTable& file = *reinterpret_cast<Vtab*>(base->pVtab)->file;
    file.Keep(e);
    sqlite3_result_error(ctx, file.Says(e).c_str(), -1);
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  auto* c = reinterpret_cast<VtabCursor*>(base);
  *rowid = static_cast<sqlite3_int64>(c->distinct ? c->found.next : c->cursor->Position());
  return SQLITE_OK;
}

sqlite3_module MakeModule(bool made) {
  sqlite3_module m{};
  m.iVersion = 1;
  m.xCreate = made ? ConnectMade : nullptr;  // nullptr: eponymous only
  m.xConnect = made ? ConnectMade : Connect;
  m.xBestIndex = BestIndex;
  m.xDisconnect = Disconnect;
  m.xDestroy = Disconnect;
  m.xOpen = Open;
  m.xClose = Close;
  m.xFilter = Filter;
  m.xNext = Next;
  m.xEof = Eof;
  m.xColumn = Column;
  m.xRowid = Rowid;
  return m;
}

}  // namespace

const sqlite3_module& ParadoxModule() {
  static const sqlite3_module module = MakeModule(false);
  return module;
}

const sqlite3_module& ParadoxCreateModule() {
  static const sqlite3_module module = MakeModule(true);
  return module;
}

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

}  // namespace bde
