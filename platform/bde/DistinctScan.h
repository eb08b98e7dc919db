// The distinct scan: a DISTINCT statement ordered by all of its columns is
// answered by reading the table once, keeping one row of each combination of
// those columns, sorted as the statement orders them.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bde/FieldTypes.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/bde/SqlStatement.h"

namespace bde {

// Asks for the cache line at p ahead of its use. GCC takes __builtin_prefetch
// for a statement without effect and drops it from loops.
inline void FetchEarly(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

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
    if (blocks_.empty() || size > capacity_ - used_) {
      capacity_ = std::max(nextBlock_, size);  // a long row takes a block of its own
      blocks_.push_back(std::unique_ptr<char[]>(new char[capacity_]));
      used_ = 0;
      nextBlock_ = std::min(nextBlock_ * 2, kBlock);
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, length, n);
    std::memcpy(at + n, row_.data(), row_.size());
    used_ += size;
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
    // Text and bytes: where the row holds them as they are (an ascending
    // column without a zero byte), else decoded into bytes.
    std::string_view stored;
    bool isStored = false;
    std::string bytes;
    std::string_view Bytes() const { return isStored ? stored : std::string_view(bytes); }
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
    v.isStored = false;
    switch (v.tag) {
      case kNull: return p;
      case kNumber: {
        std::uint64_t key = 0;
        for (int shift = 56;; shift -= 8) {
          const std::uint8_t b = next();
          if (b == 0 && next() == 0) break;  // 00 FF stands for 00, whose FF was just taken
          if (shift >= 0) key |= static_cast<std::uint64_t>(b) << shift;
        }
        const std::uint64_t bits = (key & kSignBit) ? key ^ kSignBit : ~key;
        std::memcpy(&v.d, &bits, 8);
        const std::uint8_t form = next();
        v.isInteger = form != kDouble;
        if (form == kExactInteger) v.i = static_cast<std::int64_t>(v.d);
        if (form == kBigInteger) v.i = static_cast<std::int64_t>(word() ^ kSignBit);
        return p;
      }
      default: {
        if (flip == 0) {
          const char* end = p;
          while (*end != '\0') ++end;
          if (end[1] == '\0') {
            v.stored = std::string_view(p, static_cast<size_t>(end - p));
            v.isStored = true;
            return end + 2;
          }
        }
        escaped(v.bytes);
        return p;
      }
    }
  }

  static int Compare(const char* a, const char* b) {
    const std::string_view x = Bytes(a), y = Bytes(b);
    const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    if (c != 0) return c;
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }

 private:
  // Blocks grow from kFirstBlock to kBlock: the system maps a big block of
  // its own, and unmapping it costs the other processors a flush of their
  // address translations, where a few rows fill no more than a little.
  static constexpr size_t kFirstBlock = 1 << 14;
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
  size_t capacity_ = 0;  // of the last block
  size_t used_ = 0;      // of it
  size_t nextBlock_ = kFirstBlock;
  std::string row_;  // the row being built
};

// The plan of a distinct scan: the columns that make a row, in ORDER BY
// order, with their directions.
struct DistinctPlan {
  std::vector<int> columns;
  std::vector<bool> descending;
};

// Memory from calloc or realloc.
struct FreeMemory {
  void operator()(void* p) const { std::free(p); }
};

// A column of packed rows: where its stored bytes lie in the row's number
// (shift: the bits below its last byte) and how they read.
struct PackedColumn {
  std::uint8_t type = 0;  // ftype: Short, Long, AutoInc, Alpha or Bytes
  std::uint8_t shift = 0;
  std::uint8_t width = 0;  // bytes
  bool descending = false;

  // Its bits, once shifted down.
  std::uint64_t Mask() const { return width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1; }
};

// The distinct rows of a scan, sorted and each once, and the one being handed
// out. Either packed: each row the stored bytes of its columns as one number,
// the first byte the most significant, where those bytes sort and compare as
// the values do (a descending column's inverted, an Alpha value's bytes after
// its end zeroed); or, for any other plan, in the arena.
struct DistinctRows {
  DistinctPlan plan;
  RowArena arena;
  std::vector<const char*> rows;            // in the arena
  std::vector<PackedColumn> packedColumns;  // in plan order; empty: the rows are in the arena
  std::unique_ptr<std::uint64_t[], FreeMemory> packed;
  size_t packedCount = 0;
  size_t next = 0;  // the row handed out

  size_t Count() const { return packedColumns.empty() ? rows.size() : packedCount; }

  // Sorted rows in the arena lie all over it: what will be asked for a few
  // rows on is fetched now. Packed rows are read in order.
  void FetchAhead(size_t row) const {
    constexpr size_t kAhead = 8;
    if (packedColumns.empty() && row + kAhead < rows.size()) FetchEarly(rows[row + kAhead]);
  }

  // For packed rows, once they are all there: what PackedReaders gives and
  // Value reads. Out of line: it runs once a scan, and taken into the scan
  // it made the loop over the blocks longer.
  [[gnu::noinline]] void PrepareUnpacking() {
    unpacking_.clear();
    for (const PackedColumn& c : packedColumns) {
      using View = SqlStatement::ValueView;
      const bool integer = c.type != ftype::kAlpha && c.type != ftype::kBytes;
      unpacking_.push_back(SqlStatement::PackedReader{
          c.Mask(), c.descending ? c.Mask() : 0, integer ? std::uint64_t{1} << (8 * c.width - 1) : 0, c.shift, c.width,
          integer                   ? View::kInteger
          : c.type == ftype::kAlpha ? View::kText
                                    : View::kBlob});
    }
  }
  // How the plan's columns read from a packed row, once PrepareUnpacking made them.
  const std::vector<SqlStatement::PackedReader>& PackedReaders() const { return unpacking_; }

  // The value of the plan's column i in row: a row is decoded once for all
  // of its columns. REQUIRES: row < Count().
  const RowArena::Value& Value(size_t row, size_t i) {
    if (decoded_ != row) {
      values_.resize(plan.columns.size());
      if (!packedColumns.empty()) {
        Unpack(packed[row]);
      } else {
        const char* p = RowArena::Bytes(rows[row]).data();
        for (size_t k = 0; k < values_.size(); ++k) p = RowArena::Read(p, plan.descending[k], values_[k]);
      }
      decoded_ = row;
    }
    return values_[i];
  }

 private:
  void Unpack(std::uint64_t row) {
    for (size_t k = 0; k < values_.size(); ++k) {
      RowArena::Value& v = values_[k];
      v.tag = Unpacked(row, k, v.i, v.stored);
      v.isInteger = v.tag == RowArena::kNumber;
      v.isStored = v.tag == RowArena::kText || v.tag == RowArena::kBlob;
    }
  }

  std::vector<SqlStatement::PackedReader> unpacking_;

  RowArena::Tag Unpacked(std::uint64_t row, size_t i, std::int64_t& integer, std::string_view& bytes) {
    std::uint64_t word = 0;
    size_t length = 0;
    switch (unpacking_[i].Read(row, integer, word, length)) {
      case SqlStatement::ValueView::kInteger: return RowArena::kNumber;
      case SqlStatement::ValueView::kText:
      case SqlStatement::ValueView::kBlob:
        std::memcpy(bytes_[i], &word, 8);
        bytes = std::string_view(bytes_[i], length);
        return unpacking_[i].kind == SqlStatement::ValueView::kText ? RowArena::kText : RowArena::kBlob;
      default: return RowArena::kNull;
    }
  }
  std::vector<RowArena::Value> values_;  // of row decoded_
  char bytes_[8][8];                     // of its packed columns (eight at most, in a word)
  size_t decoded_ = SIZE_MAX;
};

// Reads the table from the cursor's start to its end into out, by out.plan.
// Raises EDBEngineError as the cursor does.
void ReadDistinct(const ParadoxTable& table, Cursor& cursor, DistinctRows& out);

}  // namespace bde
