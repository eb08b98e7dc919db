// SqlStatement over a SQLite statement of the connection that prepared it.
#include "platform/bde/SqlStatement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/bde/DistinctScan.h"
#include "platform/bde/LocalSqlRep.h"

namespace bde {

SqlStatement::SqlStatement(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
SqlStatement::~SqlStatement() = default;

std::vector<std::string> SqlStatement::ParameterNames() const {
  std::vector<std::string> names;
  sqlite3_stmt* stmt = rep_->Live();
  const int n = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= n; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

bool SqlStatement::Bind(const std::string& name, const SqlValue& value) {
  const std::string key = !name.empty() && (name[0] == ':' || name[0] == '@' || name[0] == '$') ? name : ":" + name;
  sqlite3_stmt* stmt = rep_->Live();
  const int index = sqlite3_bind_parameter_index(stmt, key.c_str());
  if (index == 0) return false;
  rep_->feeding = false;
  sqlite3_reset(stmt);
  if (std::holds_alternative<SqlNull>(value))
    sqlite3_bind_null(stmt, index);
  else if (auto* i = std::get_if<std::int64_t>(&value))
    sqlite3_bind_int64(stmt, index, *i);
  else if (auto* d = std::get_if<double>(&value))
    sqlite3_bind_double(stmt, index, *d);
  else if (auto* s = std::get_if<std::string>(&value))
    sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
  else {
    const auto& b = std::get<SqlBlob>(value).bytes;
    sqlite3_bind_blob(stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  }
  return true;
}

bool SqlStatement::Valid() const { return rep_->stmt != nullptr; }

size_t SqlStatement::TailOffset() const { return rep_->tail; }

int SqlStatement::ColumnCount() const { return sqlite3_column_count(rep_->Live()); }

std::string SqlStatement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(rep_->Live(), column);
  return name != nullptr ? name : "";
}

SqlType SqlStatement::ColumnType(int column) const {
  const char* declared = sqlite3_column_decltype(rep_->Live(), column);
  if (declared == nullptr) return SqlType::kUnknown;
  return SqlTypeOfDeclared(declared);
}

bool SqlStatement::Step() {
  sqlite3_stmt* stmt = rep_->Live();
  Rep& r = *rep_;
  if (r.feeding) {
    if (r.feedRow + 1 < r.feedCount) {
      r.feed->FetchAhead(++r.feedRow);
      return true;
    }
    // SQLite has read ahead of what it gave: its run is ended, not stepped on.
    r.feeding = false;
    sqlite3_reset(stmt);
    r.opened.clear();
    r.fresh = false;
    return false;
  }
  LocalSql::Rep& owner = *rep_->owner;
  owner.moduleError.reset();
  SqlStatement::Rep* const outer = owner.stepping;
  owner.stepping = rep_.get();
  const int rc = sqlite3_step(stmt);
  owner.stepping = outer;
  if (rc == SQLITE_ROW && !owner.moduleError) {
    // The first row of a scan that feeds this statement, always its first:
    // the rest are taken from the scan.
    const bool starts = std::exchange(r.runStarts, false);
    if (starts && r.feed != nullptr && !r.feedColumns.empty()) {
      r.feedPlan.clear();
      for (const int column : r.feedColumns) {
        const auto& columns = r.feed->plan.columns;
        const auto at = std::find(columns.begin(), columns.end(), column);
        if (at == columns.end()) return true;  // not the scan's column: SQLite hands the rows on
        r.feedPlan.push_back(static_cast<size_t>(at - columns.begin()));
      }
      r.feeding = true;
      r.feedRow = 0;
      r.feedCount = r.feed->Count();
      r.feedPacked = nullptr;
      r.feedReaders.clear();
      if (!r.feed->packedColumns.empty()) {
        r.feedPacked = r.feed->packed.get();
        for (const size_t at : r.feedPlan) r.feedReaders.push_back(r.feed->PackedReaders()[at]);
        r.feedBytes.assign(r.feedPlan.size(), 0);
      }
    }
    return true;
  }
  // The run is over: the tables it opened are let go.
  rep_->opened.clear();
  rep_->fresh = false;
  if (rc == SQLITE_DONE && !owner.moduleError) return false;
  // A table that a description (pragma_table_info) names but cannot read.
  if (owner.moduleError) throw *owner.moduleError;
  throw EDBEngineError(errc::kSqlError, "SQL error: " + owner.Says(sqlite3_errmsg(owner.db)));
}

bool SqlStatement::First() {
  rep_->feeding = false;
  rep_->runStarts = true;
  sqlite3_reset(rep_->Live());
  // A new run reads the tables as they stand now; the first, those opened to prepare it.
  if (!rep_->fresh) rep_->opened.clear();
  rep_->fresh = false;
  return Step();
}

// A fed row costs no more than a count: the rest is Step's.
bool SqlStatement::Next() {
  Rep& r = *rep_;
  if (r.feeding && r.feedRow + 1 < r.feedCount) {
    ++r.feedRow;
    if (r.feedPacked == nullptr) r.feed->FetchAhead(r.feedRow);
    return true;
  }
  return Step();
}

const std::vector<SqlStatement::PackedReader>* SqlStatement::PackedColumns() const {
  return rep_->feeding && rep_->feedPacked != nullptr ? &rep_->feedReaders : nullptr;
}

const std::uint64_t* SqlStatement::NextPacked(bool& more) {
  Rep& r = *rep_;
  if (r.feeding && r.feedPacked != nullptr && r.feedRow + 1 < r.feedCount) {
    more = true;
    return &r.feedPacked[++r.feedRow];
  }
  more = Step();
  return nullptr;
}

SqlValue SqlStatement::Column(int column) const {
  sqlite3_stmt* s = rep_->Live();
  if (rep_->feeding && rep_->feed != nullptr && column >= 0 && static_cast<size_t>(column) < rep_->feedPlan.size()) {
    const ValueView v = ColumnView(column);
    switch (v.kind) {
      case ValueView::kInteger: return v.integer;
      case ValueView::kDouble: return v.real;
      case ValueView::kText: return std::string(v.bytes);
      case ValueView::kBlob: return SqlBlob{std::string(v.bytes)};
      case ValueView::kNull: return SqlNull{};
    }
  }
  switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(s, column));
    case SQLITE_FLOAT: return sqlite3_column_double(s, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
      return std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, column)));
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(s, column));
      return SqlBlob{std::string(blob != nullptr ? blob : "", static_cast<size_t>(sqlite3_column_bytes(s, column)))};
    }
    default: return SqlNull{};
  }
}

SqlStatement::ValueView SqlStatement::ColumnView(int column) const {
  ValueView v;
  Rep& r = *rep_;
  // Fed rows need no look at SQLite's statement: while they are fed, the
  // scan and the connection live (a closed connection stops the feed).
  if (r.feeding && r.feedPacked != nullptr && column >= 0 && static_cast<size_t>(column) < r.feedReaders.size()) {
    // A packed column is read alone, straight into the view.
    const auto c = static_cast<size_t>(column);
    size_t length = 0;
    v.kind = r.feedReaders[c].Read(r.feedPacked[r.feedRow], v.integer, r.feedBytes[c], length);
    if (v.kind == ValueView::kText || v.kind == ValueView::kBlob)
      v.bytes = std::string_view(reinterpret_cast<const char*>(&r.feedBytes[c]), length);
    return v;
  }
  if (r.feeding && r.feed != nullptr && column >= 0 && static_cast<size_t>(column) < r.feedPlan.size()) {
    DistinctRows& feed = *r.feed;
    const size_t at = r.feedPlan[static_cast<size_t>(column)];
    const RowArena::Value& value = feed.Value(rep_->feedRow, at);
    switch (value.tag) {
      case RowArena::kNull: break;
      case RowArena::kNumber:
        if (value.isInteger) {
          v.kind = ValueView::kInteger;
          v.integer = value.i;
        } else {
          v.kind = ValueView::kDouble;
          v.real = value.d;
        }
        break;
      case RowArena::kText:
      case RowArena::kBlob:
        v.kind = value.tag == RowArena::kText ? ValueView::kText : ValueView::kBlob;
        v.bytes = value.Bytes();
        break;
    }
    return v;
  }
  sqlite3_stmt* s = rep_->Live();
  switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER:
      v.kind = ValueView::kInteger;
      v.integer = sqlite3_column_int64(s, column);
      break;
    case SQLITE_FLOAT:
      v.kind = ValueView::kDouble;
      v.real = sqlite3_column_double(s, column);
      break;
    case SQLITE_TEXT: {
      // Text read as bytes is the same text (SQLite converts nothing), without
      // the terminator that sqlite3_column_text would first add to a copy.
      const auto* text = static_cast<const char*>(sqlite3_column_blob(s, column));
      v.kind = ValueView::kText;
      v.bytes = std::string_view(text != nullptr ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, column)));
      break;
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(s, column));
      v.kind = ValueView::kBlob;
      v.bytes = std::string_view(blob != nullptr ? blob : "", static_cast<size_t>(sqlite3_column_bytes(s, column)));
      break;
    }
    default: break;
  }
  return v;
}

}  // namespace bde
