/*
 * Collects the findings of damaged tables and sums them up. Record is the only way in: it drops
 * repeats, adds a new finding to its tally and then gives it to the sink or keeps it. Tallies and
 * Summary read only the running tallies, so they work the same with a sink, and their order, by
 * path, column and reason, comes from the map's key.
 */
#include "platform/bde/Damage.h"

#include <algorithm>

#include "platform/bde/EngineError.h"

namespace bde {

// The last return serves only a value outside the enumeration; a new kind needs its own case to
// get a name.
const char* DamageKindName(DamageKind kind) {
  switch (kind) {
    case DamageKind::kHeaderCut: return "header-cut";
    case DamageKind::kFirstBlockOutside: return "first-block-outside";
    case DamageKind::kLinkOutOfRange: return "link-out-of-range";
    case DamageKind::kCycle: return "cycle";
    case DamageKind::kBadBlockHeader: return "bad-block-header";
    case DamageKind::kZeroedBlock: return "zeroed-block";
    case DamageKind::kBlockCut: return "block-cut";
    case DamageKind::kChainEndsEarly: return "chain-ends-early";
    case DamageKind::kRecoveredByScan: return "recovered-by-scan";
    case DamageKind::kRecordCount: return "record-count";
    case DamageKind::kBlockSize: return "block-size";
    case DamageKind::kBlobFileMissing: return "blob-file-missing";
    case DamageKind::kBlobFileHeader: return "blob-file-header";
    case DamageKind::kUnavailableValue: return "unavailable-value";
  }
  return "damage";
}

void DamageLog::Record(DamageFinding finding) {
  const bool value = finding.kind == DamageKind::kUnavailableValue;
  if (value) {
    std::vector<bool>& rows = seenValues_[{finding.path, finding.column}];
    // One bit for each row up to the highest seen: row 9 grows a shorter list to 10 bits, the new
    // ones false.
    if (finding.row >= rows.size()) rows.resize(finding.row + 1);
    if (rows[finding.row]) return;
    rows[finding.row] = true;
  } else if (!seen_.emplace(finding.path, static_cast<int>(finding.kind), finding.block).second) {
    return;
  }
  // Block findings use an empty column and reason, so those of one file share a single tally.
  DamageTally& t = tallies_[{finding.path, value ? finding.column : "", value ? finding.detail : ""}];
  t.table = finding.table;
  t.path = finding.path;
  ++t.findings;
  if (value) {
    t.column = finding.column;
    t.reason = finding.detail;
    ++t.unavailable;
  }
  if (value) {
    t.recordsLost += finding.recordsLost;
  } else {
    // With 10 records missing by the header's count and blocks losing 4 and 3, the tally says 10,
    // not 17; a further block losing 5 makes it 12. The result is assigned, not added, because
    // both sums are already totals.
    auto& [counted, inBlocks] = lost_[finding.path];
    const bool count = finding.kind == DamageKind::kRecordCount || finding.kind == DamageKind::kHeaderCut;
    (count ? counted : inBlocks) += finding.recordsLost;
    t.recordsLost = std::max(counted, inBlocks);
  }
  t.recordsRecovered += finding.recordsRecovered;
  // Comes last because the move empties the finding, which the tallies above still read.
  if (sink_)
    sink_(finding);
  else
    kept_.push_back(std::move(finding));
}

std::vector<DamageTally> DamageLog::Tallies() const {
  std::vector<DamageTally> out;
  out.reserve(tallies_.size());
  for (const auto& [key, tally] : tallies_) out.push_back(tally);
  return out;
}

std::vector<std::string> DamageLog::Summary() const {
  std::vector<std::string> lines;
  for (const auto& [key, t] : tallies_) {
    // An empty column marks the table's own line, as Record sets the column only for unavailable
    // values.
    if (t.column.empty()) {
      lines.push_back(t.table + ": damaged, " + std::to_string(t.findings) + " finding" + (t.findings == 1 ? "" : "s") +
                      "; " + std::to_string(t.recordsLost) + " records known lost, " +
                      std::to_string(t.recordsRecovered) + " recovered by scanning the file");
    } else {
      lines.push_back(t.table + ": column " + t.column + ": " + std::to_string(t.unavailable) + " value" +
                      (t.unavailable == 1 ? "" : "s") + " unavailable (" + t.reason + ")");
    }
  }
  return lines;
}

bool SalvageCanHelp(int code) { return code == errc::kHeaderCorrupt || code == errc::kFileCorrupt; }

}  // namespace bde
