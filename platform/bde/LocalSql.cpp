// Local SQL: SQLite with a virtual-table module "paradox" over the table
// reader. SQLite tells which table a statement names by refusing it ("no such
// table: NAME"); the name is then attached as a virtual table and the
// statement prepared again. NAME in main is the quoted form "TREEMST.DB"; the
// unquoted TREEMST.DB is the table DB of a schema TREEMST, attached for it.
// Errors raised inside the module are kept with their engine code and raised
// after SQLite has returned: no exception crosses SQLite's frames.
#include "platform/bde/LocalSql.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "platform/bde/ParadoxTable.h"
#include "platform/win/Windows.h"

namespace bde {
namespace {

constexpr const char* kNoSuchTable = "no such table: ";
constexpr const char* kNoSuchColumn = "no such column: ";
constexpr const char* kMayNotBeModified = "may not be modified";  // a table of the module written to

std::string Quote(std::string_view name, char quote) {
  std::string out(1, quote);
  for (char c : name) {
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}

}  // namespace

std::string DeclaredColumnType(const FieldInfo& field) {
  const FieldType* known = FindFieldType(field.type);
  std::string type = known != nullptr ? known->declared : "BLOB";
  if (field.type == ftype::kAlpha) type += "(" + std::to_string(field.sizeByte) + ")";
  return type;
}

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

namespace {

struct Vtab {
  sqlite3_vtab base{};
  LocalSql::Rep* owner = nullptr;
  std::string native;
  std::uint64_t rows = 0;
};

// The distinct rows of a scan, decoded, side by side in blocks of memory, each
// in a form whose bytes sort as SQLite orders the values (NULL, numbers, text
// as bytes, blobs), so that rows are sorted and compared with memcmp:
//
//   row     := length (LEB128) value...
//   NULL    := 00                      (NaN too: SQLite takes it for NULL)
//   number  := 01 key 00 00 form       key: the double's bits made to sort as
//                                      unsigned, big-endian, without its
//                                      trailing zero bytes, escaped; form: 00
//                                      an integer the double holds exactly, 01
//                                      a double, 02 an integer beyond and 8
//                                      bytes of it, sign flipped, big-endian
//   text    := 02 escaped 00 00        escaped: each 00 byte as 00 FF
//   blob    := 03 escaped 00 00
//
// A value of a descending column is stored with every byte inverted. Rows
// never move once written.
class RowArena {
 public:
  enum Tag : std::uint8_t { kNull, kNumber, kText, kBlob };

  // Starts a row; Add its values, then End it.
  void Begin() { row_.clear(); }
  void AddNull(bool descending) { Put(descending, kNull); }
  void AddInteger(std::int64_t i, bool descending) {
    const double d = static_cast<double>(i);
    const bool exact = d >= -9007199254740992.0 && d <= 9007199254740992.0 && static_cast<std::int64_t>(d) == i;
    AddNumber(d, exact ? kExactInteger : kBigInteger, descending);
    if (!exact) PutWord(static_cast<std::uint64_t>(i) ^ kSignBit, descending);
  }
  void AddDouble(double d, bool descending) {
    if (std::isnan(d)) return AddNull(descending);
    AddNumber(d == 0 ? 0.0 : d, kDouble, descending);  // -0 and 0 are one value
  }
  void AddBytes(Tag tag, std::string_view bytes, bool descending) {
    Put(descending, tag);
    PutEscaped(bytes, descending);
  }
  // Stores the row built since Begin and returns where it lies.
  const char* End() {
    char length[10];
    size_t n = 0;
    for (std::uint64_t v = row_.size();; v >>= 7) {
      length[n++] = static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
      if (v <= 0x7F) break;
    }
    const size_t size = n + row_.size();
    if (blocks_.empty() || size > kBlock - used_) {
      blocks_.push_back(std::unique_ptr<char[]>(new char[std::max(kBlock, size)]));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, length, n);
    std::memcpy(at + n, row_.data(), row_.size());
    used_ = size > kBlock ? kBlock : used_ + size;  // a long row takes a block of its own
    return at;
  }

  // The bytes of a stored row, after its length.
  static std::string_view Bytes(const char* row) {
    std::uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = static_cast<std::uint8_t>(*row++);
      n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    return {row, n};
  }

  // One value read back from a row.
  struct Value {
    Tag tag = kNull;
    bool isInteger = false;
    std::int64_t i = 0;
    double d = 0;
    std::string bytes;
  };
  // Reads the value at p (of a descending column or not) and returns the
  // position after it.
  static const char* Read(const char* p, bool descending, Value& v) {
    const std::uint8_t flip = descending ? 0xFF : 0;
    const auto next = [&p, flip] { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(*p++) ^ flip); };
    const auto word = [&next] {
      std::uint64_t w = 0;
      for (int k = 0; k < 8; ++k) w = w << 8 | next();
      return w;
    };
    const auto escaped = [&next](std::string& out) {
      out.clear();
      for (;;) {
        const std::uint8_t b = next();
        if (b == 0 && next() == 0) return;
        out += static_cast<char>(b);  // 00 FF stands for 00, whose FF was just taken
      }
    };
    v.tag = static_cast<Tag>(next());
    switch (v.tag) {
      case kNull: return p;
      case kNumber: {
        escaped(v.bytes);
        std::uint64_t key = 0;
        for (size_t k = 0; k < 8; ++k)
          key = key << 8 | (k < v.bytes.size() ? static_cast<std::uint8_t>(v.bytes[k]) : 0);
        const std::uint64_t bits = (key & kSignBit) ? key ^ kSignBit : ~key;
        std::memcpy(&v.d, &bits, 8);
        const std::uint8_t form = next();
        v.isInteger = form != kDouble;
        if (form == kExactInteger) v.i = static_cast<std::int64_t>(v.d);
        if (form == kBigInteger) v.i = static_cast<std::int64_t>(word() ^ kSignBit);
        return p;
      }
      default: escaped(v.bytes); return p;
    }
  }

  static int Compare(const char* a, const char* b) {
    const std::string_view x = Bytes(a), y = Bytes(b);
    const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    if (c != 0) return c;
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }

 private:
  static constexpr size_t kBlock = 1 << 20;
  static constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
  enum Form : std::uint8_t { kExactInteger, kDouble, kBigInteger };

  void Put(bool descending, std::uint8_t b) { row_ += static_cast<char>(descending ? ~b : b); }
  void PutWord(std::uint64_t w, bool descending) {
    for (int k = 7; k >= 0; --k) Put(descending, static_cast<std::uint8_t>(w >> (8 * k)));
  }
  void PutEscaped(std::string_view bytes, bool descending) {
    for (const char b : bytes) {
      Put(descending, static_cast<std::uint8_t>(b));
      if (b == '\0') Put(descending, 0xFF);
    }
    Put(descending, 0);
    Put(descending, 0);
  }
  // Small integers leave most of the key zero: without those bytes a row is
  // shorter and its first bytes tell more (see the sort).
  void AddNumber(double d, Form form, bool descending) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    const std::uint64_t key = (bits & kSignBit) ? ~bits : bits ^ kSignBit;
    char bytes[8];
    size_t n = 0;
    for (int k = 7; k >= 0; --k) bytes[n++] = static_cast<char>(key >> (8 * k));
    while (n > 0 && bytes[n - 1] == '\0') --n;
    Put(descending, kNumber);
    PutEscaped(std::string_view(bytes, n), descending);
    Put(descending, form);
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  std::string row_;  // the row being built
};

// The plan of a distinct scan: the columns that make a row, in ORDER BY
// order, with their directions.
struct DistinctPlan {
  std::vector<int> columns;
  std::vector<bool> descending;
};

struct VtabCursor {
  sqlite3_vtab_cursor base{};
  std::unique_ptr<ParadoxTable> table;
  std::optional<Cursor> cursor;
  bool eof = true;
  // A distinct scan reads the whole table first and hands out its distinct
  // rows in order.
  bool distinct = false;
  DistinctPlan plan;
  RowArena arena;
  std::vector<const char*> rows;  // in the arena, sorted
  size_t next = 0;
};

int Fail(sqlite3_vtab* vtab, const EngineError& e) {
  auto* v = reinterpret_cast<Vtab*>(vtab);
  v->owner->Keep(e);
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", e.what());
  return SQLITE_ERROR;
}

int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** error) {
  auto* owner = static_cast<LocalSql::Rep*>(aux);
  const size_t index = argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : owner->tableFiles.size();
  if (index >= owner->tableFiles.size()) {
    *error = sqlite3_mprintf("paradox: no table");
    return SQLITE_ERROR;
  }
  auto vtab = std::make_unique<Vtab>();
  vtab->owner = owner;
  vtab->native = owner->tableFiles[index];
  std::string schema = "CREATE TABLE x(";
  try {
    // The header is enough to declare the table; each scan opens it whole.
    const TableInfo info = ParadoxTable::ReadInfo(vtab->native, owner->Passwords(), owner->tableOptions);
    vtab->rows = info.recordCount;
    for (size_t i = 0; i < info.fields.size(); ++i) {
      const FieldInfo& f = info.fields[i];
      if (i > 0) schema += ", ";
      schema += Quote(f.name ? *f.name : "FIELD" + std::to_string(i + 1), '"');
      schema += ' ';
      schema += DeclaredColumnType(f);
    }
  } catch (const EngineError& e) {
    owner->Keep(e);
    *error = sqlite3_mprintf("%s", e.what());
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

void AddValue(RowArena& row, const Value& v, bool descending) {
  switch (v.Kind()) {
    case ValueKind::kNull: row.AddNull(descending); break;
    case ValueKind::kInteger: row.AddInteger(v.AsInteger(), descending); break;
    case ValueKind::kBool: row.AddInteger(v.AsBool() ? 1 : 0, descending); break;
    case ValueKind::kDouble: row.AddDouble(v.AsDouble(), descending); break;
    case ValueKind::kText:
    case ValueKind::kDecimal: row.AddBytes(RowArena::kText, v.Bytes(), descending); break;
    case ValueKind::kDate: row.AddBytes(RowArena::kText, DateText(v.Days()), descending); break;
    case ValueKind::kTime: row.AddBytes(RowArena::kText, TimeText(v.Milliseconds()), descending); break;
    case ValueKind::kTimestamp: row.AddBytes(RowArena::kText, TimestampText(v.TimestampMs()), descending); break;
    default: row.AddBytes(RowArena::kBlob, v.Bytes(), descending); break;
  }
}

std::uint64_t MixWord(std::uint64_t h) {
  h = (h ^ 0x9E3779B97F4A7C15u) * 0xFF51AFD7ED558CCDu;
  return h ^ (h >> 32);
}

// The stored bytes of a distinct scan's columns in a record, as a key of
// whole 8-byte words: each column starts a word of its own and the padding is
// zero, so that keys are compared and hashed a word at a time. Made for every
// record of tables of a million rows: a column of up to eight bytes is one
// unaligned load and a mask.
class StoredKey {
 public:
  StoredKey(const TableInfo& info, const std::vector<int>& columns) {
    for (const int column : columns) {
      const FieldInfo& f = info.fields[static_cast<size_t>(column)];
      // Neighbouring columns in record order read as one.
      if (!parts_.empty() && parts_.back().offset + parts_.back().width == f.offset &&
          parts_.back().width + f.width <= 8) {
        parts_.back().width += f.width;
        continue;
      }
      parts_.push_back(Part{f.offset, f.width, 0, 0});
    }
    for (Part& part : parts_) {
      part.word = words_;
      words_ += std::max<size_t>(1, (part.width + 7) / 8);
      part.mask = part.width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * part.width)) - 1;
    }
    wide_ = std::any_of(parts_.begin(), parts_.end(),
                        [&](const Part& p) { return p.width > 8 || p.offset + 8u > info.recordSize; });
  }

  size_t Words() const { return words_; }
  // One part of up to a word that a whole-word load may read.
  bool OneWord() const { return !wide_ && parts_.size() == 1; }
  size_t Offset() const { return parts_[0].offset; }
  std::uint64_t Mask() const { return parts_[0].mask; }

  // Fills key (Words() words) from the record's bytes.
  void Read(const char* record, std::uint64_t* key) const {
    if (!wide_) {
      for (const Part& p : parts_) key[p.word] = Load(record + p.offset) & p.mask;
      return;
    }
    std::fill(key, key + words_, 0);
    for (const Part& p : parts_) std::memcpy(key + p.word, record + p.offset, p.width);
  }

  // The first bytes in the low bits, which the masks rely on.
  static_assert(std::endian::native == std::endian::little);
  static std::uint64_t Load(const char* bytes) {
    std::uint64_t w;
    std::memcpy(&w, bytes, 8);
    return w;
  }

 private:
  struct Part {
    size_t offset, width;
    size_t word;  // where the part starts in the key
    std::uint64_t mask;
  };
  std::vector<Part> parts_;
  size_t words_ = 0;
  bool wide_ = false;  // a part longer than a word, or too near the record's end for a whole-word load
};

// A set of keys of one number of words: one flat table probed linearly with a
// cheap hash.
class StoredKeys {
 public:
  explicit StoredKeys(size_t words) : words_(words), key_(words), slots_(64, kEmpty) {}

  // The key to look up next, words long.
  std::uint64_t* Key() { return key_.data(); }

  // True when the key filled in was not in the set; it is then added.
  bool Insert() {
    const std::uint64_t h = Hash(key_.data());
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty) {
        slots_[i] = static_cast<std::uint32_t>(count_++);
        keys_.insert(keys_.end(), key_.begin(), key_.end());
        if (count_ * 2 > slots_.size()) Grow();
        return true;
      }
      if (Same(&keys_[slot * words_])) return false;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  std::uint64_t Hash(const std::uint64_t* key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15u;
    for (size_t w = 0; w < words_; ++w) h = MixWord(h ^ key[w]);
    return h;
  }

  bool Same(const std::uint64_t* stored) const {
    for (size_t w = 0; w < words_; ++w)
      if (stored[w] != key_[w]) return false;
    return true;
  }

  void Grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, kEmpty);
    // The hashes are made again rather than kept: a key costs its bytes and
    // its slots only.
    for (size_t k = 0; k < count_; ++k) {
      size_t i = Hash(&keys_[k * words_]) & (slots.size() - 1);
      while (slots[i] != kEmpty) i = (i + 1) & (slots.size() - 1);
      slots[i] = static_cast<std::uint32_t>(k);
    }
    slots_.swap(slots);
  }

  size_t words_;
  std::vector<std::uint64_t> key_;  // the key being looked up, padded
  size_t count_ = 0;
  std::vector<std::uint64_t> keys_;  // count_ padded keys side by side
  std::vector<std::uint32_t> slots_;
};

// The same for keys of one word, the common case (a code and a category),
// kept in the slots themselves: a record then costs a load, a multiply and a
// compare or two, and a key eight bytes of memory at most twice over.
class WordSet {
 public:
  WordSet() : slots_(64, kEmpty) {}

  bool Insert(std::uint64_t key) {
    if (key == kEmpty) return !std::exchange(hasEmptyKey_, true);
    for (size_t i = MixWord(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      std::uint64_t& slot = slots_[i];
      if (slot == kEmpty) {
        slot = key;
        if (++count_ * 2 > slots_.size()) Grow();
        return true;
      }
      if (slot == key) return false;
    }
  }

 private:
  // Marks a free slot; the key of this value, when there is one, is kept
  // aside.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  void Grow() {
    std::vector<std::uint64_t> slots(slots_.size() * 2, kEmpty);
    for (const std::uint64_t key : slots_) {
      if (key == kEmpty) continue;
      size_t i = MixWord(key) & (slots.size() - 1);
      while (slots[i] != kEmpty) i = (i + 1) & (slots.size() - 1);
      slots[i] = key;
    }
    slots_.swap(slots);
  }

  std::vector<std::uint64_t> slots_;
  size_t count_ = 0;
  bool hasEmptyKey_ = false;
};

// Adds the values of the cursor's record to the distinct rows.
void AddRow(VtabCursor& c) {
  c.arena.Begin();
  for (size_t i = 0; i < c.plan.columns.size(); ++i)
    AddValue(c.arena, c.cursor->GetChecked(static_cast<size_t>(c.plan.columns[i])), c.plan.descending[i]);
  c.rows.push_back(c.arena.End());
}

// Equal stored bytes decode to equal values, so only a combination of bytes
// not met before is decoded (and checked); the fields are of fixed width, so
// their bytes side by side identify the combination. The records of a block
// are looked at where they lie; the cursor moves only to a new combination.
template <typename IsNew>
void ReadStoredDistinct(VtabCursor& c, IsNew isNew) {
  const size_t size = c.table->Info().recordSize;
  while (c.cursor->Next()) {
    const std::string_view run = c.cursor->Run();
    const size_t n = run.size() / size;
    size_t at = 0;  // the cursor's record in the run
    const char* record = run.data();
    for (size_t i = 0; i < n; ++i, record += size) {
      if (!isNew(record)) continue;
      c.cursor->Advance(i - at);
      at = i;
      AddRow(c);
    }
    // On the run's last record, so that Next loads the following block.
    c.cursor->Advance(n - 1 - at);
  }
}

// Reads the whole table and keeps each combination of the plan's columns once,
// sorted as the plan says. What is kept per combination is its stored bytes
// while the table is read, and its values in the arena: tens of bytes, where
// a million combinations are no rarity.
void ReadDistinct(VtabCursor& c) {
  {
    const StoredKey reader(c.table->Info(), c.plan.columns);
    if (reader.OneWord()) {
      WordSet set;
      const size_t offset = reader.Offset();
      const std::uint64_t mask = reader.Mask();
      ReadStoredDistinct(c, [&](const char* record) { return set.Insert(StoredKey::Load(record + offset) & mask); });
    } else {
      StoredKeys set(reader.Words());
      ReadStoredDistinct(c, [&](const char* record) {
        reader.Read(record, set.Key());
        return set.Insert();
      });
    }
  }
  // Different bytes may still decode to equal values (text converted from
  // another code page): sorted, equal rows are neighbours and one is kept.
  // The rows are sorted by their first 16 bytes held beside the pointer, so
  // that most comparisons touch no row: the rows lie all over the arena.
  struct Entry {
    std::uint64_t high, low;
    const char* row;
  };
  std::vector<Entry> entries;
  entries.reserve(c.rows.size());
  for (const char* row : c.rows) {
    const std::string_view bytes = RowArena::Bytes(row);
    const auto word = [&bytes](size_t from) {
      std::uint64_t w = 0;
      for (size_t k = from; k < from + 8; ++k)
        w = w << 8 | (k < bytes.size() ? static_cast<std::uint8_t>(bytes[k]) : 0);
      return w;
    };
    entries.push_back(Entry{word(0), word(8), row});
  }
  std::vector<const char*>().swap(c.rows);
  const auto compare = [](const Entry& a, const Entry& b) {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    return RowArena::Compare(a.row, b.row);
  };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return compare(a, b) < 0; });
  c.rows.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (i == 0 || compare(entries[i - 1], entries[i]) != 0) c.rows.push_back(entries[i].row);
  c.rows.shrink_to_fit();
}

int Open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = &(new VtabCursor)->base;
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
  delete reinterpret_cast<VtabCursor*>(cursor);
  return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* base, int idxNum, const char* idxStr, int, sqlite3_value**) {
  auto* c = reinterpret_cast<VtabCursor*>(base);
  auto* vtab = reinterpret_cast<Vtab*>(base->pVtab);
  try {
    // Each scan reads the table as it stands now.
    c->cursor.reset();
    c->rows.clear();
    c->arena = RowArena();
    c->next = 0;
    c->table = ParadoxTable::Open(vtab->native, vtab->owner->Passwords(), vtab->owner->tableOptions);
    c->cursor.emplace(c->table->NewCursor());
    c->distinct = idxNum == 1;
    if (c->distinct) {
      c->plan = ParsePlan(idxStr);
      ReadDistinct(*c);
      c->eof = c->rows.empty();
    } else {
      c->eof = !c->cursor->Next();
    }
  } catch (const EngineError& e) {
    c->eof = true;
    return Fail(base->pVtab, e);
  }
  return SQLITE_OK;
}

constexpr size_t kRowsAhead = 8;

int Next(sqlite3_vtab_cursor* base) {
  auto* c = reinterpret_cast<VtabCursor*>(base);
  if (c->distinct) {
    c->eof = ++c->next >= c->rows.size();
    // Sorted rows lie all over the arena: fetch ahead what will be asked.
    if (c->next + kRowsAhead < c->rows.size()) __builtin_prefetch(c->rows[c->next + kRowsAhead]);
    return SQLITE_OK;
  }
  try {
    c->eof = !c->cursor->Next();
  } catch (const EngineError& e) {
    c->eof = true;
    return Fail(base->pVtab, e);
  }
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* base) { return reinterpret_cast<VtabCursor*>(base)->eof ? 1 : 0; }

int DistinctColumn(const VtabCursor& c, sqlite3_context* ctx, int column) {
  const auto at = std::find(c.plan.columns.begin(), c.plan.columns.end(), column);
  if (at == c.plan.columns.end()) {
    sqlite3_result_null(ctx);  // never asked: the plan holds every column used
    return SQLITE_OK;
  }
  RowArena::Value v;
  const char* p = RowArena::Bytes(c.rows[c.next]).data();
  for (size_t i = 0; i <= static_cast<size_t>(at - c.plan.columns.begin()); ++i)
    p = RowArena::Read(p, c.plan.descending[i], v);
  switch (v.tag) {
    case RowArena::kNull: sqlite3_result_null(ctx); break;
    case RowArena::kNumber:
      if (v.isInteger)
        sqlite3_result_int64(ctx, v.i);
      else
        sqlite3_result_double(ctx, v.d);
      break;
    case RowArena::kText:
      sqlite3_result_text(ctx, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
      break;
    case RowArena::kBlob:
      sqlite3_result_blob(ctx, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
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
  } catch (const EngineError& e) {
    reinterpret_cast<Vtab*>(base->pVtab)->owner->Keep(e);
    sqlite3_result_error(ctx, e.what(), -1);
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  auto* c = reinterpret_cast<VtabCursor*>(base);
  *rowid = static_cast<sqlite3_int64>(c->distinct ? c->next : c->cursor->Position());
  return SQLITE_OK;
}

sqlite3_module MakeModule() {
  sqlite3_module m{};
  m.iVersion = 1;
  m.xCreate = Connect;
  m.xConnect = Connect;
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

const sqlite3_module kModule = MakeModule();

}  // namespace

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

// The statement's leading keywords, upper-cased, after blanks, comments and
// parentheses: "SELECT", "VACUUM", and for CREATE and DROP up to the kind of
// object ("CREATE TEMP TABLE").
std::string StatementKind(const std::string& sql) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < sql.size() && words.size() < 5) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c <= 0x20 || c == '(') {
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
  sqlite3_create_module(rep_->db, "paradox", &kModule, rep_.get());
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

struct SqlStatement::Rep {
  LocalSql::Rep* owner = nullptr;
  sqlite3_stmt* stmt = nullptr;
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

LocalSql::~LocalSql() {
  // Statements can outlive the connection (a query keeps its statement across
  // a reconnect): they are finalized now and know it, so that none touches
  // the connection or its tables afterwards.
  for (SqlStatement::Rep* statement : rep_->statements) statement->Detach();
  rep_->statements.clear();
  sqlite3_close_v2(rep_->db);
}

std::unique_ptr<SqlStatement> LocalSql::Prepare(const std::string& sql) {
  std::set<std::string> attempted;
  for (;;) {
    rep_->moduleError.reset();
    rep_->refused.reset();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(rep_->db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc == SQLITE_OK && stmt != nullptr) {
      auto statement = std::make_unique<SqlStatement::Rep>();
      statement->owner = rep_.get();
      statement->stmt = stmt;
      rep_->statements.insert(statement.get());
      while (tail != nullptr && *tail != '\0' && static_cast<unsigned char>(*tail) <= 0x20) ++tail;
      if (tail != nullptr && *tail != '\0')
        throw EngineError(errc::kSqlError, "Only one statement can be run at a time.");
      if (const std::string kind = StatementKind(sql); !sqlite3_stmt_readonly(stmt) || !ReadingKind(kind))
        throw ReadOnlyRefusal(kind);
      return std::unique_ptr<SqlStatement>(new SqlStatement(std::move(statement)));
    }
    sqlite3_finalize(stmt);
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
  rep_->owner->moduleError.reset();
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  if (rep_->owner->moduleError) throw *rep_->owner->moduleError;
  throw EngineError(errc::kSqlError, std::string("SQL error: ") + sqlite3_errmsg(rep_->owner->db));
}

bool SqlStatement::First() {
  sqlite3_reset(rep_->Live());
  return Step();
}

bool SqlStatement::Next() { return Step(); }

SqlValue SqlStatement::Column(int column) const {
  sqlite3_stmt* s = rep_->Live();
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
  sqlite3_stmt* s = rep_->Live();
  ValueView v;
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
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
      v.kind = ValueView::kText;
      v.bytes = std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(s, column)));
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
