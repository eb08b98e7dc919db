// A writer of Paradox tables for tests and benchmarks: plain or encrypted
// tables in the 3.0 to 7 layouts, with memo and other blobs in a .MB.
//
// It encodes values on its own rather than through the reader's code, so that
// reading back what it wrote tests the reader; only the password checksum and
// the cipher, which have test vectors of their own, are shared. It is built
// for fixtures, not for the world: what it writes is valid, and it refuses
// (std::invalid_argument) values that do not fit their field.
//
// Records are encoded as they are added; Build lays out header, blocks and
// blob file. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kztest {

struct PxField {
  std::string name;  // bytes in the table's code page
  char type;         // A D S I $ N L M B F O G T @ + # Y
  int size = 0;      // A and Y length, blob field width (leader + 10), # decimal places; 0 for fixed widths
};

struct PxDate {
  std::int32_t days;  // 0001-01-01 is day 1
};
struct PxTime {
  std::int32_t ms;  // since midnight
};
struct PxTimestamp {
  double ms;  // day * 86400000 + time of day
};
struct PxDecimal {
  std::string text;  // "-12.5": at most as many decimals as the field has
};
struct PxRaw {
  std::string bytes;  // the field's stored bytes exactly, for values no writer makes
};

// std::monostate is NULL; integers for S I +, double for N $, bool for L,
// string for A Y and the blob types.
using PxCell = std::variant<std::monostate, std::int64_t, double, bool, std::string, PxDate, PxTime, PxTimestamp,
                            PxDecimal, PxRaw>;

struct PxOptions {
  int versionId = 12;   // 3, 4 (3.x), 5..9 (4.x), 10, 11 (5.x), 12 (7.x)
  int blockSizeKB = 2;  // 1 to 32
  int headerSize = 0;   // 0: as small as fits for 3.x, 2048 (or a multiple) for 4.x and later
  int codePage = 932;   // stored in 4.x and later headers
  int collation = 0;    // the language driver's collation byte
  // The language driver's name, 4.x and later; empty for none.
  std::string sortOrderName = "ascii";
  std::string password;       // non-empty: encrypted, the key being its checksum
  bool keyed = false;         // file type 0 instead of 2 (the writer keeps the order given)
  int keyFields = 1;          // when keyed: how many leading fields form the key
  int recordsPerBlock = 0;    // 0: as many as fit
  bool shuffleChain = false;  // chain 1, last, 2, 3, ...: not in physical order
  int freeBlocks = 0;         // blocks outside the chain holding stale records
  std::string tableName = "TABLE.DB";
  // Index files that Write puts beside the .DB, by extension as spelt ("PX",
  // "x02", "YG0"): a header naming the index's file type, no index blocks.
  std::vector<std::string> indexFiles;
};

class ParadoxWriter {
 public:
  explicit ParadoxWriter(std::vector<PxField> fields, PxOptions options = {});

  // REQUIRES: one cell per field.
  void Add(std::span<const PxCell> cells);
  void Add(std::initializer_list<PxCell> cells) { Add(std::span<const PxCell>(cells.begin(), cells.size())); }
  std::size_t RecordCount() const { return count_; }

  struct Files {
    std::string db;
    std::string mb;  // empty when the table has no blob field
  };
  Files Build() const;
  // Writes the .DB at nativePath and, when the table has blob fields, the .MB
  // beside it (same base name, extension ".MB"), and the index files asked for.
  void Write(const std::string& nativePath) const;

  std::size_t HeaderSize() const { return headerSize_; }
  std::size_t BlockSize() const { return blockSize_; }
  std::size_t BlockOffset(std::size_t n) const { return headerSize_ + (n - 1) * blockSize_; }  // n >= 1

 private:
  struct Layout {
    std::uint8_t code;
    std::size_t width;
  };
  void Encode(std::size_t field, const PxCell& cell, std::uint8_t* out);
  std::uint32_t PutBlob(const std::string& stored);
  std::string Header(std::size_t usedBlocks, std::size_t fileBlocks, std::size_t firstBlock,
                     std::size_t lastBlock) const;

  std::vector<PxField> fields_;
  std::vector<Layout> layout_;
  PxOptions options_;
  std::size_t recordSize_ = 0;
  std::size_t headerSize_ = 0;
  std::size_t blockSize_ = 0;
  std::uint32_t key_ = 0;
  std::string records_;
  std::size_t count_ = 0;
  std::int64_t maxAutoInc_ = 0;
  bool hasBlobs_ = false;
  std::string mb_;
  std::size_t subBlock_ = 0;  // offset of the shared blob block being filled, 0 = none
  int nextEntry_ = -1;
  unsigned nextUnit_ = 0;
};

}  // namespace kztest
