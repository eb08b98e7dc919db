// What the table reader lost or recovered in a damaged table, for tools that
// read damaged tables on purpose (OpenOptions::salvage, unavailableBlobs).
//
// A DamageLog is given to the reader through OpenOptions::damage; every table
// opened with those options reports into it: one finding per damaged place of
// the file (a broken link, an impossible block, a file cut short, a record
// count that the chain does not hold, blocks recovered by scanning) and one
// per blob value that could not be read (an unavailable cell). A finding is
// made once however often the table is opened or the cell read, so the log
// describes the tables, not the statements. The log keeps counts per table
// and per table and column; the findings themselves go to the sink given at
// construction (a damage report written as it grows), or are kept in the log
// when there is none.
//
// One thread: the log belongs to the connection whose tables report into it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace bde {

enum class DamageKind : std::uint8_t {
  kHeaderCut,          // the header reaches past the file (cut there, or a lying size): no block is read
  kFirstBlockOutside,  // the header's first block lies beyond the file
  kLinkOutOfRange,     // a block links to a block beyond the file
  kCycle,              // a block links back into the chain
  kBadBlockHeader,     // a block's header is impossible (its last record's offset)
  kZeroedBlock,        // a block of the chain holds nothing but zero bytes
  kBlockCut,           // the file ends inside a block: the records wholly inside are kept
  kChainEndsEarly,     // the chain ends before the block the header names as its last
  kRecoveredByScan,    // a block outside the broken chain, found by scanning the file
  kRecordCount,        // the header's record count differs from what was read
  kBlockSize,          // the header's block size is wrong: the chain is whole in another
  kBlobFileMissing,    // the table's .MB is missing
  kBlobFileHeader,     // the .MB does not begin with a blob file header
  kUnavailableValue,   // one blob value that cannot be read
};

// The finding's name in reports: "link-out-of-range", "unavailable-value", ...
const char* DamageKindName(DamageKind kind);

struct DamageFinding {
  DamageKind kind = DamageKind::kRecordCount;
  std::string table;                   // the table's file name ("MEMBRE.DB")
  std::string path;                    // the table's file as opened (native path)
  std::uint32_t block = 0;             // the data block concerned; 0 when none
  std::uint64_t offset = 0;            // where in the file: the .DB's, or for blob findings the .MB's
  std::uint64_t recordsLost = 0;       // records known to be lost here
  std::uint64_t recordsRecovered = 0;  // records read from here (a block found by the scan)
  std::string detail;                  // what was wrong, in English
  // Unavailable values only.
  std::uint64_t row = 0;             // the record, 0-based, in the order the table is read
  std::string column;                // the field's name as the table gives it (TableInfo)
  std::uint32_t declaredLength = 0;  // the value's length as its pointer declares it
  std::string leader;                // the leader bytes: what is known of the value
  int code = 0;                      // the engine error code the value would raise
};

// A line of the summary: per table, or per table, column and reason.
struct DamageTally {
  std::string table;   // file name
  std::string path;    // as opened
  std::string column;  // empty for the table's own line
  std::string reason;  // for a column: why its values are unavailable
  std::uint64_t findings = 0;
  std::uint64_t recordsLost = 0;
  std::uint64_t recordsRecovered = 0;
  std::uint64_t unavailable = 0;  // values
};

class DamageLog {
 public:
  using Sink = std::function<void(const DamageFinding&)>;
  // sink: receives each new finding (must not throw); none keeps them.
  explicit DamageLog(Sink sink = {}) : sink_(std::move(sink)) {}

  // Records a finding unless the same was recorded before. Called by the reader.
  void Record(DamageFinding finding);
  // Whether anything was lost or found damaged.
  bool Empty() const { return tallies_.empty(); }
  // The findings, when there is no sink.
  const std::vector<DamageFinding>& Findings() const { return kept_; }
  // One tally per table that had findings of its records or blocks, and one
  // per table, column and reason of unavailable values; by table, then column.
  std::vector<DamageTally> Tallies() const;
  // The tallies as one line of English each, "TABLE.DB: ..." (for stderr).
  std::vector<std::string> Summary() const;

 private:
  Sink sink_;
  std::vector<DamageFinding> kept_;
  // A block finding's identity: path, kind, block; a value's: its row in a
  // bit set per path and column.
  std::set<std::tuple<std::string, int, std::uint32_t>> seen_;
  std::map<std::pair<std::string, std::string>, std::vector<bool>> seenValues_;
  std::map<std::tuple<std::string, std::string, std::string>, DamageTally> tallies_;
  // Per path, records lost as the record count tells (the header's count
  // against what was read) and as the blocks tell: the same records, so the
  // table's tally takes the larger, not the sum.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> lost_;
};

// Whether an engine error code is one that salvage reads past (a damaged
// header or block): for a tool's hint that its salvage option exists.
bool SalvageCanHelp(int code);

}  // namespace bde
