#include "platform/bde/DistinctScan.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bde/EngineError.h"
#include "platform/bde/ParadoxValue.h"

namespace bde {
namespace {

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

// Makes the pages from p to p + bytes in one call, on Linux, rather than at a
// fault each: for memory that is about to be written all over. Memory that
// the process freed and got back again (a statement run in a loop) has its
// pages already, and walking them would cost more than it saves: its last
// page tells. Nothing is lost where a call fails or is unknown.
void PopulateForWrite([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr size_t kPage = 4096;
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (to <= from) return;
  unsigned char resident = 0;
  if (mincore(reinterpret_cast<void*>(to - kPage), kPage, &resident) == 0 && (resident & 1) != 0) return;
  madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

// Zeroed slots from calloc (0 marks a free slot): fresh pages come zeroed
// from the system, with nothing to fill.
template <typename Slot>
std::unique_ptr<Slot[], FreeMemory> ZeroSlots(size_t n) {
  auto* p = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
  if (p == nullptr) throw std::bad_alloc();
  // Slots that the system maps for themselves are written all over once the
  // keys are moved in (a set grows when it is half full).
  if (n * sizeof(Slot) >= (size_t{128} << 10)) PopulateForWrite(p, n * sizeof(Slot));
  return std::unique_ptr<Slot[], FreeMemory>(p);
}

// Twice the expected number of keys, a power of two: the slots are at most
// half full before they grow. The record count is bounded first, far below
// what a big table holds: slots for a million pairs made a scan of 24 pairs a
// third slower, as the memory that one statement frees is zeroed by hand for
// the next; slots the system maps for themselves (from 128 KB) cost the other
// processors a flush of their address translations when they are unmapped;
// and a hostile header reserves nothing. Growing costs little beside the
// cache misses of keys that many.
size_t InitialSlots(std::uint64_t expected) {
  constexpr std::uint64_t kMostExpected = 128;
  return std::bit_ceil(std::max<std::uint64_t>(32, std::min(expected, kMostExpected)) * 2);
}

// A set of keys of one number of words: one flat table probed linearly with a
// cheap hash. A slot holds its key's index plus one; 0 is free.
class StoredKeys {
 public:
  StoredKeys(size_t words, std::uint64_t expected)
      : words_(words), key_(words), size_(InitialSlots(expected)), slots_(ZeroSlots<std::uint32_t>(size_)) {}

  // The key to look up next, words long.
  std::uint64_t* Key() { return key_.data(); }

  // True when the key filled in was not in the set; it is then added. The
  // key of the last call is compared first: records of one combination often
  // come together.
  bool Insert() {
    if (count_ > 0 && Same(&keys_[last_ * words_])) return false;
    const std::uint64_t h = Hash(key_.data());
    for (size_t i = h & (size_ - 1);; i = (i + 1) & (size_ - 1)) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = static_cast<std::uint32_t>(++count_);
        keys_.insert(keys_.end(), key_.begin(), key_.end());
        last_ = count_ - 1;
        if (count_ * 2 > size_) Grow();
        return true;
      }
      if (Same(&keys_[(slot - 1) * words_])) {
        last_ = slot - 1;
        return false;
      }
    }
  }

 private:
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
    const size_t size = size_ * 2;
    auto slots = ZeroSlots<std::uint32_t>(size);
    // The hashes are made again rather than kept: a key costs its bytes and
    // its slots only.
    for (size_t k = 0; k < count_; ++k) {
      size_t i = Hash(&keys_[k * words_]) & (size - 1);
      while (slots[i] != 0) i = (i + 1) & (size - 1);
      slots[i] = static_cast<std::uint32_t>(k + 1);
    }
    slots_ = std::move(slots);
    size_ = size;
  }

  size_t words_;
  std::vector<std::uint64_t> key_;  // the key being looked up, padded
  size_t count_ = 0;
  size_t last_ = 0;                  // the key of the last call, when count_ > 0
  std::vector<std::uint64_t> keys_;  // count_ padded keys side by side
  size_t size_;
  std::unique_ptr<std::uint32_t[], FreeMemory> slots_;
};

// The same for keys of one word, the common case (a code and a category),
// kept in the slots themselves. A key is its record's stored bytes with every
// bit outside them set, so that 0, which marks a free slot, is a key only of a
// column that fills its word. A key's first slot is the top bits of its
// product with a constant: a key already in the set then costs a multiply, a
// shift, a load and a compare, and a key eight bytes of memory at most twice
// over.
class WordSet {
 public:
  // cursor: the one reading the table, whose progress tells how many records
  // the keys came from. crowding: the set may, instead of growing big, say
  // that it is Crowded (its scan then goes on without it).
  WordSet(std::uint64_t expected, const Cursor& cursor, bool crowding = false)
      : size_(InitialSlots(expected)),
        shift_(Shift(size_)),
        slots_(ZeroSlots<std::uint64_t>(size_)),
        cursor_(cursor),
        crowding_(crowding) {}

  // Nearly every record read since the set last grew brought a new key, and
  // it has outgrown the cache: a set this big would miss it on every record.
  // Nothing more may be inserted; TakeKeys still gives the keys.
  bool Crowded() const { return crowded_; }

  // What a scan looks keys up with; they change only when Insert adds a key.
  const std::uint64_t* Slots() const { return slots_.get(); }
  int HomeShift() const { return shift_; }
  static size_t Home(std::uint64_t key, int shift) { return static_cast<size_t>((key * kMultiplier) >> shift); }

  // True when key was not in the set; it is then added. home: Home(key).
  bool Insert(std::uint64_t key, size_t home) {
    if (key == kEmpty) return !std::exchange(hasEmptyKey_, true);
    for (size_t i = home;; i = (i + 1) & (size_ - 1)) {
      std::uint64_t& slot = slots_[i];
      if (slot == kEmpty) {
        slot = key;
        if (count_ < kListed) listed_[count_] = key;
        if (++count_ * 2 > size_) Grow();
        return true;
      }
      if (slot == key) return false;
    }
  }

  // A big set misses the cache on nearly every key: the slot of a key
  // looked up a little later is fetched now. A small one stays in the cache,
  // where that would only double the hashing.
  bool Big() const { return count_ > (size_t{1} << 15); }
  void Prefetch(std::uint64_t key) const { FetchEarly(slots_.get() + Home(key, shift_)); }

  // Hands over the slots, with the keys now side by side at their start (the
  // key of every column empty among them when it was met), and their number;
  // the set is left empty. The slots are at least twice as many as the keys
  // less one.
  std::unique_ptr<std::uint64_t[], FreeMemory> TakeKeys(size_t& slots, size_t& keys) {
    size_t n = 0;
    if (count_ <= kListed) {
      // A few keys in many slots (a big table of few pairs) are taken from the list.
      for (; n < count_; ++n) slots_[n] = listed_[n];
    } else {
      for (size_t k = 0; k < size_; ++k) {
        // Without a branch: half of the slots are free, in no order.
        const std::uint64_t key = slots_[k];
        slots_[n] = key;
        n += key != kEmpty;
      }
    }
    if (hasEmptyKey_) slots_[n++] = kEmpty;
    slots = size_;
    keys = n;
    count_ = 0;
    hasEmptyKey_ = false;
    return std::move(slots_);
  }

 private:
  // Marks a free slot; the key of this value (a whole word of zero bytes),
  // when there is one, is kept aside.
  static constexpr std::uint64_t kEmpty = 0;
  static constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;  // 2^64 over the golden ratio, odd
  static int Shift(size_t size) { return 64 - std::countr_zero(size); }

  // Doubles. A share of new keys that held for the first records says
  // nothing of the rest (ten million records may bring a million keys), so
  // the slots do not grow by it. Where a set of its own allows, keys that
  // keep coming make the set Crowded instead of big.
  // Out of line: inlined, it costs the loop that inserts the keys registers.
  [[gnu::noinline]] void Grow() {
    const std::uint64_t read = cursor_.Position() + 1;
    if (crowding_ && count_ > kCrowdedFrom && 4 * (count_ - countAtGrowth_) >= 3 * (read - readAtGrowth_)) {
      crowded_ = true;  // not grown: nothing more is inserted
      return;
    }
    countAtGrowth_ = count_;
    readAtGrowth_ = read;
    Move(size_ * 2);
  }

  void Move(size_t size) {
    const int shift = Shift(size);
    auto slots = ZeroSlots<std::uint64_t>(size);
    for (size_t k = 0; k < size_; ++k) {
      const std::uint64_t key = slots_[k];
      if (key == kEmpty) continue;
      size_t i = Home(key, shift);
      while (slots[i] != kEmpty) i = (i + 1) & (size - 1);
      slots[i] = key;
    }
    slots_ = std::move(slots);
    size_ = size;
    shift_ = shift;
  }

  size_t size_;
  int shift_;  // 64 less the bits of a slot's index
  std::unique_ptr<std::uint64_t[], FreeMemory> slots_;
  const Cursor& cursor_;
  size_t count_ = 0;
  bool hasEmptyKey_ = false;
  bool crowding_;
  bool crowded_ = false;
  // Slots of 8 bytes for this many keys fill half a processor's second-level cache.
  static constexpr size_t kCrowdedFrom = size_t{1} << 15;
  size_t countAtGrowth_ = 0;
  std::uint64_t readAtGrowth_ = 0;  // records
  static constexpr size_t kListed = 256;
  std::unique_ptr<std::uint64_t[]> listed_ = std::make_unique<std::uint64_t[]>(kListed);  // the first keys, in order
};

// Adds the values of the cursor's record to the distinct rows.
void AddRow(Cursor& cursor, DistinctRows& out) {
  out.arena.Begin();
  for (size_t i = 0; i < out.plan.columns.size(); ++i)
    AddValue(out.arena, cursor.GetChecked(static_cast<size_t>(out.plan.columns[i])), out.plan.descending[i]);
  out.rows.push_back(out.arena.End());
}

// Equal stored bytes decode to equal values, so only a combination of bytes
// not met before is decoded (and checked); the fields are of fixed width, so
// their bytes side by side identify the combination. The records of a block
// are looked at where they lie, and the cursor moves only to a new
// combination: Cursor's calls are made once a block, and once a new
// combination. scan(from, end, fresh) returns the first record from from on
// whose combination is new, or end; fresh: from is the block's first record.
// Without kDecode the set's keys are the rows, and no record is decoded.
template <bool kDecode, typename Scan>
void ScanBlocks(const TableInfo& info, Cursor& cursor, DistinctRows& out, Scan scan) {
  const size_t size = info.recordSize;
  // Records between two within a block, whose bytes fit 32 bits: the
  // processor divides those in a fraction of the time it takes for 64.
  const auto records = [&info](const char* from, const char* to) {
    return static_cast<std::uint32_t>(to - from) / std::uint32_t{info.recordSize};
  };
  while (cursor.Next()) {
    const std::string_view run = cursor.Run();
    const char* const first = run.data();
    const char* const end = first + run.size();
    const char* at = first;  // the cursor's record
    // One call of scan, which a compiler then takes in.
    for (const char* from = first;;) {
      const char* const record = scan(from, end, from == first);
      if (record == end) break;
      if (kDecode) {
        cursor.Advance(records(at, record));
        at = record;
        AddRow(cursor, out);
      }
      from = record + size;
    }
    cursor.SkipRun();
  }
}

// The records from p to end of keys of one word (a key: the word at
// p + offset, every bit outside the key's bytes set by fill): returns the
// first whose key is neither the last record's (last, which it updates) nor
// in its first slot, or end. A loop of its own that calls nothing, so that
// what it needs stays in registers: a record whose key is the last record's
// costs a load and a compare; one whose key sits in its first slot, a
// multiply, a load and a compare more. WholeWord: 0 is a key too, which an
// empty slot seems to hold. Ahead: the slot of the key that many records on
// is fetched, for a set too big for the cache; 0: none is.
template <bool WholeWord, size_t Ahead>
const char* SkipKnownWords(const char* p, const char* end, size_t size, size_t offset, std::uint64_t fill,
                           std::uint64_t& last, const std::uint64_t* slots, int shift) {
  const auto key = [offset, fill](const char* record) { return StoredKey::Load(record + offset) | fill; };
  std::uint64_t previous = last;
  const auto stops = [&previous, slots, shift](std::uint64_t k) {
    if (k == previous) return false;
    previous = k;
    return slots[WordSet::Home(k, shift)] != k || (WholeWord && k == 0);
  };
  const auto found = [&previous, &last](const char* record) {
    last = previous;
    return record;
  };
  // Four records a turn: the loop's own count and jump come once for them.
  if (Ahead == 0)
    for (const char* const fours = static_cast<size_t>(end - p) > 3 * size ? end - 3 * size : p; p < fours;
         p += 4 * size) {
      if (stops(key(p))) return found(p);
      if (stops(key(p + size))) return found(p + size);
      if (stops(key(p + 2 * size))) return found(p + 2 * size);
      if (stops(key(p + 3 * size))) return found(p + 3 * size);
    }
  for (; p != end; p += size) {
    if (Ahead != 0 && static_cast<size_t>(end - p) > Ahead * size)
      FetchEarly(slots + WordSet::Home(key(p + Ahead * size), shift));
    if (stops(key(p))) break;
  }
  return found(p);
}

// The distinct scan over keys of one word, into set; without kDecode, once
// the set is Crowded, into runs (a KeyRuns).
template <bool WholeWord, bool kDecode, typename Runs>
void ReadWordDistinct(const TableInfo& info, Cursor& cursor, DistinctRows& out, WordSet& set, Runs& runs, size_t offset,
                      std::uint64_t fill) {
  // Records: about a memory latency's worth of them, of those that cost most
  // in decoding, and of those that are only looked up.
  constexpr size_t kAhead = kDecode ? 8 : 32;
  const size_t size = info.recordSize;
  const auto key = [offset, fill](const char* record) { return StoredKey::Load(record + offset) | fill; };
  std::uint64_t last = 0;  // the last record's key
  bool started = false;
  // Every key of the records from p to end, but where one repeats the last.
  const auto append = [&](const char* p, const char* end) {
    std::uint64_t* to = runs.Room(static_cast<std::uint32_t>(end - p) / std::uint32_t{info.recordSize});
    size_t n = 0;
    std::uint64_t previous = last;
    for (; p != end; p += size) {
      const std::uint64_t k = key(p);
      to[n] = k;
      n += k != previous;
      previous = k;
    }
    last = previous;
    runs.Added(n);
    return end;
  };
  ScanBlocks<kDecode>(info, cursor, out, [&](const char* record, const char* end, bool fresh) {
    if (!kDecode && runs.Started()) return append(record, end);
    if (!started) last = key(record) ^ 1;  // so that the first record is looked up
    started = true;
    for (;;) {
      const bool big = set.Big();
      if (big && fresh)
        for (size_t i = 0; i < std::min(kAhead, static_cast<size_t>(end - record) / size); ++i)
          set.Prefetch(key(record + i * size));
      fresh = false;
      record =
          big ? SkipKnownWords<WholeWord, kAhead>(record, end, size, offset, fill, last, set.Slots(), set.HomeShift())
              : SkipKnownWords<WholeWord, 0>(record, end, size, offset, fill, last, set.Slots(), set.HomeShift());
      if (record == end) return end;
      const std::uint64_t k = key(record);
      if (set.Insert(k, WordSet::Home(k, set.HomeShift()))) {
        if (kDecode || !set.Crowded()) return record;
        last = k;
        runs.Start(set, info.recordCount - std::min<std::uint64_t>(cursor.Position(), info.recordCount));
        return append(record + size, end);
      }
      record += size;  // in the set, beyond its first slot
    }
  });
}

// A distinct row to sort: its first 16 bytes held beside the pointer, so that
// most comparisons touch no row (the rows lie all over the arena).
struct Entry {
  std::uint64_t high, low;
  const char* row;
};

int CompareEntries(const Entry& a, const Entry& b) {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  return RowArena::Compare(a.row, b.row);
}

// Sorts in place by the 16 bytes beside each row, most significant digits
// first (American flag sort): from the highest bit where any two entries of
// the range differ, so that bytes all rows share (a column's tag, a code's
// leading zeros) cost nothing; 16 bits at a time over big ranges, 8 over the
// rest. Each entry of a range is moved once; small ranges, and ranges whose
// 16 bytes are all equal, are left to a comparison sort that also reads the
// rows.
void SortEntries(Entry* first, Entry* last) {
  const auto less = [](const Entry& a, const Entry& b) { return CompareEntries(a, b) < 0; };
  const auto n = static_cast<size_t>(last - first);
  if (n <= 32) {
    std::sort(first, last, less);
    return;
  }
  std::uint64_t differHigh = 0, differLow = 0;
  for (const Entry* e = first; e != last; ++e) {
    differHigh |= e->high ^ first->high;
    differLow |= e->low ^ first->low;
  }
  if (differHigh == 0 && differLow == 0) {
    std::sort(first, last, less);
    return;
  }
  const int bits = n > (size_t{1} << 17) ? 16 : 8;
  const size_t digits = size_t{1} << bits;
  const int top = differHigh != 0 ? 127 - std::countl_zero(differHigh) : 63 - std::countl_zero(differLow);
  const int shift = std::max(0, top - (bits - 1));
  const auto digit = [shift, digits](const Entry& e) {
    const std::uint64_t word = shift >= 64  ? e.high >> (shift - 64)
                               : shift == 0 ? e.low
                                            : (e.low >> shift) | (e.high << (64 - shift));
    return static_cast<size_t>(word & (digits - 1));
  };
  std::vector<size_t> end(digits + 1, 0);
  for (const Entry* e = first; e != last; ++e) ++end[digit(*e) + 1];
  for (size_t d = 0; d < digits; ++d) end[d + 1] += end[d];
  std::vector<size_t> next(end.begin(), end.end() - 1);  // the first place of each digit's range not yet filled
  for (size_t d = 0; d < digits; ++d) {
    while (next[d] < end[d + 1]) {
      Entry e = first[next[d]];
      for (size_t to = digit(e); to != d; to = digit(e)) std::swap(e, first[next[to]++]);
      first[next[d]++] = e;
    }
  }
  for (size_t d = 0; d < digits; ++d)
    if (end[d + 1] - end[d] > 1) SortEntries(first + end[d], first + end[d + 1]);
}

// The packed columns of the plan, or none when its rows cannot be packed:
// the columns must lie side by side, in the plan's order, within a word of
// the record (one part of the stored key), and be of types whose stored
// bytes sort and compare as their values do and that never fail to decode
// (integers, bytes, text that is not converted). No value is then decoded
// while the table is read.
std::vector<PackedColumn> PackedColumns(const ParadoxTable& table, const DistinctPlan& plan, const StoredKey& key) {
  if (!key.OneWord()) return {};
  const TableInfo& info = table.Info();
  size_t width = 0;
  for (const int column : plan.columns) width += info.fields[static_cast<size_t>(column)].width;
  std::vector<PackedColumn> packed;
  for (size_t k = 0; k < plan.columns.size(); ++k) {
    const FieldInfo& f = info.fields[static_cast<size_t>(plan.columns[k])];
    const bool fits = (f.type == ftype::kShort && f.width == 2) ||
                      ((f.type == ftype::kLong || f.type == ftype::kAutoInc) && f.width == 4) ||
                      (f.type == ftype::kAlpha && table.TextAsStored()) || f.type == ftype::kBytes;
    if (!fits) return {};
    const size_t after = f.offset - key.Offset() + f.width;  // bytes of the key up to the column's end
    packed.push_back(PackedColumn{f.type, static_cast<std::uint8_t>(8 * (width - after)),
                                  static_cast<std::uint8_t>(f.width), static_cast<bool>(plan.descending[k])});
  }
  return packed;
}

// Turns a set's key (the stored bytes, the first in the low bits) into its
// packed row.
class Packer {
 public:
  // mask: the key's bytes.
  Packer(std::uint64_t mask, const std::vector<PackedColumn>& columns)
      : shift_(static_cast<int>(64 - 8 * ((std::bit_width(mask) + 7) / 8))) {
    for (const PackedColumn& c : columns) {
      const std::uint64_t bits = c.Mask() << c.shift;
      if (c.type == ftype::kAlpha) texts_.push_back(bits);
      if (c.descending) flip_ |= bits;
    }
  }

  std::uint64_t operator()(std::uint64_t key) const {
    std::uint64_t row = __builtin_bswap64(key) >> shift_;
    for (const std::uint64_t bits : texts_) {
      // An Alpha value ends at its first zero byte: what follows is no part of it.
      constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
      const std::uint64_t zeros = ~(((row & kLow7) + kLow7) | row | kLow7) & bits;  // the high bit of each zero byte
      if (zeros != 0) row &= ~(((std::uint64_t{1} << (56 - std::countl_zero(zeros))) - 1) & bits);
    }
    return row ^ flip_;
  }

 private:
  int shift_;
  std::vector<std::uint64_t> texts_;  // the bits of each Alpha column
  std::uint64_t flip_ = 0;            // of the descending columns
};

// Sorts n numbers, with scratch room for n more, least significant digits
// first. A digit is made of bits where the numbers differ, taken from
// wherever they lie, so that bits all numbers share (an integer's high byte,
// the high bits of digits) cost no pass; each pass moves the numbers in
// order from one array to the other.
void SortNumbers(std::uint64_t* numbers, std::uint64_t* scratch, size_t n) {
  if (n <= 64) {
    std::sort(numbers, numbers + n);
    return;
  }
  std::uint64_t differ = 0;
  for (size_t i = 0; i < n; ++i) differ |= numbers[i] ^ numbers[0];
  if (differ == 0) return;
  // A digit's bits, from the lowest: runs of neighbouring bits, each shifted
  // down to its place in the digit.
  struct Run {
    int shift;           // right shift of the number that brings the run to its place
    std::uint64_t mask;  // the run at its place
  };
  struct Digit {
    Run runs[4];
    int count = 0;
    std::uint32_t operator()(std::uint64_t x) const {
      std::uint64_t d = 0;
      for (int r = 0; r < count; ++r) d |= (x >> runs[r].shift) & runs[r].mask;
      return static_cast<std::uint32_t>(d);
    }
  };
  const int bits = n > (size_t{1} << 16) ? 12 : 8;
  std::vector<Digit> digits(1);
  int filled = 0;  // bits of the last digit
  for (std::uint64_t rest = differ; rest != 0;) {
    const int low = std::countr_zero(rest);
    const int length = std::min(std::countr_one(rest >> low), bits - filled);
    if (digits.back().count == 4) {
      digits.emplace_back();
      filled = 0;
      continue;
    }
    Digit& d = digits.back();
    d.runs[d.count++] = Run{low - filled, ((std::uint64_t{1} << length) - 1) << filled};
    filled += length;
    rest &= ~(((std::uint64_t{1} << length) - 1) << low);
    if (filled == bits && rest != 0) {
      digits.emplace_back();
      filled = 0;
    }
  }
  const size_t size = size_t{1} << bits;
  std::vector<size_t> start(digits.size() * size, 0);
  for (size_t i = 0; i < n; ++i)
    for (size_t p = 0; p < digits.size(); ++p) ++start[p * size + digits[p](numbers[i])];
  std::uint64_t* from = numbers;
  std::uint64_t* to = scratch;
  for (size_t p = 0; p < digits.size(); ++p) {
    size_t* at = &start[p * size];
    size_t sum = 0;
    for (size_t d = 0; d < size; ++d) sum += std::exchange(at[d], sum);
    const Digit digit = digits[p];
    for (size_t i = 0; i < n; ++i) {
      const std::uint64_t x = from[i];
      to[at[digit(x)]++] = x;
    }
    std::swap(from, to);
  }
  if (from != numbers) std::memcpy(numbers, from, n * sizeof *numbers);
}

// The keys of a scan where nearly every record brings a new one, past what
// the cache holds: appended as they come, without a look-up (which would miss
// the cache on every record), and folded now and then into one sorted run
// of distinct packed rows: sorted, made unique and merged in. The buffer is
// of a fixed size, so that memory follows the distinct keys, not the
// records: ten million records of a million keys cost what a million do.
using Rows = std::unique_ptr<std::uint64_t[], FreeMemory>;

// rows reallocated to n; false, and rows as they were, where that fails.
bool Reallocate(Rows& rows, size_t n) {
  auto* p = static_cast<std::uint64_t*>(std::realloc(rows.get(), n * sizeof(std::uint64_t)));
  if (p == nullptr) return false;
  rows.release();
  rows.reset(p);
  return true;
}

// count sorted packed rows into out, what the sort no longer needs given back.
void HandOverPacked(Rows rows, size_t count, DistinctRows& out) {
  if (count > 0) Reallocate(rows, count);
  out.packed = std::move(rows);
  out.packedCount = count;
  out.PrepareUnpacking();
}

class KeyRuns {
 public:
  // mask: the key's bytes (a key has every bit outside them set).
  KeyRuns(std::uint64_t mask, const std::vector<PackedColumn>& columns) : mask_(mask), pack_(mask, columns) {}

  bool Started() const { return started_; }

  // Goes on from the set's keys; the set is left empty. left: the records
  // still to come, as far as the table's header tells.
  void Start(WordSet& set, std::uint64_t left) {
    size_t slots = 0, n = 0;
    const auto keys = set.TakeKeys(slots, n);
    started_ = true;
    // The buffer is sized once, for no more keys than the records can bring
    // (a header that says too few only costs a second buffer).
    std::memcpy(Room(n, static_cast<size_t>(std::min<std::uint64_t>(left + n, kKeys))), keys.get(),
                n * sizeof(std::uint64_t));
    used_ = n;
  }

  // Where n keys more may be written at the buffer's end; Added then says
  // how many were.
  std::uint64_t* Room(size_t n, size_t wanted = kKeys) {
    if (capacity_ - used_ < n) {
      Fold();
      const size_t capacity = std::max(n, wanted);
      if (capacity > capacity_) {
        // Written all over before its first fold.
        buffer_.reset();
        buffer_ = Allocate(capacity);
        PopulateForWrite(buffer_.get(), capacity * sizeof(std::uint64_t));
        capacity_ = capacity;
      }
    }
    return buffer_.get() + used_;
  }
  void Added(size_t n) { used_ += n; }

  // The sorted rows, each once, into out.
  void Finish(DistinctRows& out) {
    Fold();
    buffer_.reset();
    HandOverPacked(std::move(run_.rows), std::exchange(run_.count, 0), out);
    run_.room = 0;
  }

 private:
  // Keys of the buffer (2 MB; the sort's scratch room is the run's room to
  // grow): fewer make more folds, each of which walks the run (a million rows
  // in folds of 131,072 keys took a sixth longer, 65,536 a third); more, a
  // higher peak.
  static constexpr size_t kKeys = size_t{1} << 18;

  struct Run {
    std::unique_ptr<std::uint64_t[], FreeMemory> rows;
    size_t count = 0;
    size_t room = 0;  // rows allocated
  };

  static std::unique_ptr<std::uint64_t[], FreeMemory> Allocate(size_t n) {
    auto* p = static_cast<std::uint64_t*>(std::malloc(n * sizeof(std::uint64_t)));
    if (p == nullptr) throw std::bad_alloc();
    return std::unique_ptr<std::uint64_t[], FreeMemory>(p);
  }

  void Fold() {
    if (used_ == 0) return;
    std::uint64_t* const keys = buffer_.get();
    for (size_t i = 0; i < used_; ++i) keys[i] = pack_(keys[i] & mask_);
    const size_t r = run_.count;
    // The sort's scratch room is where the run grows: the merge writes the
    // new rows there, and what is left is kept for the next fold, whose keys
    // would otherwise make the same pages again once the records repeat
    // what the run holds. The room is never more than a buffer beyond the
    // rows.
    if (run_.room < r + used_) {
      if (!Reallocate(run_.rows, r + used_)) throw std::bad_alloc();
      PopulateForWrite(run_.rows.get() + run_.room, (r + used_ - run_.room) * sizeof(std::uint64_t));
      run_.room = r + used_;
    }
    SortNumbers(keys, run_.rows.get() + r, used_);
    const size_t unique = static_cast<size_t>(std::unique(keys, keys + used_) - keys);
    // Only rows the run lacks are kept: most, while it grows, and few, once
    // the records repeat what it holds, which then costs a walk through it
    // and no merge. Each row is looked for from where the last was found.
    size_t n = 0;
    const std::uint64_t* const run = run_.rows.get();
    size_t at = 0;
    for (size_t k = 0; k < unique; ++k) {
      const std::uint64_t key = keys[k];
      // Galloping: a few steps over a run many times the keys.
      size_t step = 1;
      while (at + step < r && run[at + step] < key) step *= 2;
      at = static_cast<size_t>(std::lower_bound(run + at, run + std::min(at + step + 1, r), key) - run);
      keys[n] = key;
      n += at == r || run[at] != key;
    }
    used_ = 0;
    if (n == 0) return;
    // Merged from the end of the run's room: a row is written only where the
    // run has been read.
    std::uint64_t* const rows = run_.rows.get();
    size_t i = r, j = n, w = r + n;
    while (i > 0 && j > 0) {
      // Without a branch on which is greater: new rows fall anywhere.
      const std::uint64_t x = rows[i - 1], y = keys[j - 1];
      const bool fromRun = x > y;
      rows[--w] = fromRun ? x : y;
      i -= fromRun;
      j -= !fromRun;
    }
    while (j > 0) rows[--w] = keys[--j];
    run_.count = r + n;
  }

  std::uint64_t mask_;
  Packer pack_;
  bool started_ = false;
  Run run_;
  std::unique_ptr<std::uint64_t[], FreeMemory> buffer_;  // capacity_ keys
  size_t capacity_ = 0;
  size_t used_ = 0;
};

// The set's keys (stored bytes, every bit outside mask set) as the sorted
// packed rows of out, each once (different stored bytes may be one value:
// Alpha bytes after the value's end).
void PackRows(Rows rows, size_t slots, size_t n, std::uint64_t mask, DistinctRows& out) {
  const Packer pack(mask, out.packedColumns);
  for (size_t i = 0; i < n; ++i) rows[i] = pack(rows[i] & mask);
  if (slots < 2 * n && !Reallocate(rows, 2 * n)) throw std::bad_alloc();
  SortNumbers(rows.get(), rows.get() + n, n);
  const size_t count = n == 0 ? 0 : static_cast<size_t>(std::unique(rows.get(), rows.get() + n) - rows.get());
  HandOverPacked(std::move(rows), count, out);
}

}  // namespace

// Reads the whole table and keeps each combination of the plan's columns once,
// sorted as the plan says. What is kept per combination is its stored bytes
// while the table is read, and its values in the arena (or, packed, its
// stored bytes alone): tens of bytes, where a million combinations are no
// rarity.
void ReadDistinct(const ParadoxTable& table, Cursor& cursor, DistinctRows& out) {
  const TableInfo& info = table.Info();
  try {
    const StoredKey reader(info, out.plan.columns);
    if (reader.OneWord()) {
      // Every bit outside the key's bytes set: 0, a free slot, is then a key
      // only of a key that fills its word.
      const std::uint64_t mask = reader.Mask();
      const std::uint64_t fill = ~mask;
      out.packedColumns = PackedColumns(table, out.plan, reader);
      const bool packed = !out.packedColumns.empty();
      // Only packed rows are made without a look at the set.
      WordSet set(info.recordCount, cursor, packed);
      KeyRuns runs(mask, out.packedColumns);
      if (fill == 0 && packed)
        ReadWordDistinct<true, false>(info, cursor, out, set, runs, reader.Offset(), fill);
      else if (fill == 0)
        ReadWordDistinct<true, true>(info, cursor, out, set, runs, reader.Offset(), fill);
      else if (packed)
        ReadWordDistinct<false, false>(info, cursor, out, set, runs, reader.Offset(), fill);
      else
        ReadWordDistinct<false, true>(info, cursor, out, set, runs, reader.Offset(), fill);
      if (runs.Started()) {
        runs.Finish(out);
        return;
      }
      if (packed) {
        size_t slots = 0, n = 0;
        auto keys = set.TakeKeys(slots, n);
        PackRows(std::move(keys), slots, n, mask, out);
        return;
      }
    } else {
      StoredKeys set(reader.Words(), info.recordCount);
      const size_t size = info.recordSize;
      ScanBlocks<true>(info, cursor, out, [&](const char* record, const char* end, bool) {
        for (; record != end; record += size) {
          reader.Read(record, set.Key());
          if (set.Insert()) break;
        }
        return record;
      });
    }
  } catch (const EDBEngineError&) {
    // A table with a damaged chain is refused for it, whatever value of the
    // records before the damage failed first.
    cursor.CheckChain();
    throw;
  }
  // Different bytes may still decode to equal values (text converted from
  // another code page): sorted, equal rows are neighbours and one is kept.
  std::vector<Entry> entries;
  entries.reserve(out.rows.size());
  for (const char* row : out.rows) {
    const std::string_view bytes = RowArena::Bytes(row);
    const auto word = [&bytes](size_t from) {
      std::uint64_t w = 0;
      for (size_t k = from; k < from + 8; ++k)
        w = w << 8 | (k < bytes.size() ? static_cast<std::uint8_t>(bytes[k]) : 0);
      return w;
    };
    entries.push_back(Entry{word(0), word(8), row});
  }
  std::vector<const char*>().swap(out.rows);
  SortEntries(entries.data(), entries.data() + entries.size());
  out.rows.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (i == 0 || CompareEntries(entries[i - 1], entries[i]) != 0) out.rows.push_back(entries[i].row);
  out.rows.shrink_to_fit();
}

}  // namespace bde
