// Salvage of a damaged table (OpenOptions::salvage): the records that can be
// read when the block chain breaks, or the header gives the wrong block size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/bde/ByteSource.h"
#include "platform/bde/Damage.h"
#include "platform/bde/ParadoxLayout.h"
#include "platform/bde/ParadoxTableRep.h"

namespace bde {
namespace L = pxlayout;
using namespace detail;

// --- Salvage -----------------------------------------------------------------
//
// The chain is followed as far as it holds; where it breaks, every other
// block of the file that is neither on the free list nor impossible is taken,
// in runs that its own links join, the run that continues the chain first.
// Each block is looked at a bounded number of times, so the work is linear in
// the file's blocks whatever their links say.

struct ParadoxTable::Rep::Salvage {
  Rep& t;
  std::uint32_t physical = 0;  // blocks of which at least the header lies in the file
  std::uint32_t cutBlock = 0;  // the last of them when the file ends inside it, else 0
  std::uint32_t cutBytes = 0;  // what of it can be read (whole 256-byte chunks when encrypted)
  std::size_t headBytes = 0;
  std::vector<std::uint8_t> state;  // per block: kUnseen, kChain, kFree, kRejected
  std::vector<std::uint8_t> raw;
  ReadWindow window;
  std::uint64_t total = 0;
  std::uint32_t backLinksWrong = 0;
  enum : std::uint8_t { kUnseen, kChain, kFree, kRejected };

  explicit Salvage(Rep& rep) : t(rep) {
    const TableInfo& table = t.info;
    headBytes = table.encrypted ? 256 : L::kBlockHeaderSize;
    const std::uint64_t room = t.db->Size() - table.headerSize;
    std::uint64_t whole = room / table.blockSize;
    std::uint64_t tail = room % table.blockSize;
    if (table.encrypted) tail &= ~std::uint64_t{255};
    if (whole < 0xFFFF && tail >= headBytes) {
      cutBlock = static_cast<std::uint32_t>(whole + 1);
      cutBytes = static_cast<std::uint32_t>(tail);
      ++whole;
    }
    physical = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, 0xFFFF));
    if (cutBlock > physical) cutBlock = 0;
    state.assign(std::size_t{physical} + 1, kUnseen);
  }

  std::uint32_t Bytes(std::uint32_t n) const { return n == cutBlock ? cutBytes : t.info.blockSize; }
  std::uint64_t Offset(std::uint32_t n) const { return t.info.headerSize + std::uint64_t{n - 1} * t.info.blockSize; }

  bool Zeroed(std::uint32_t n, const BlockHead& head) {
    if (!head.zero) return false;
    raw.resize(Bytes(n));
    t.ReadOrFail(Offset(n), raw.size(), raw.data(), "a block", &window);
    return AllZero(raw.data(), raw.size());
  }

  DamageFinding At(DamageKind kind, std::uint32_t block, std::string detail) const {
    DamageFinding f;
    f.kind = kind;
    f.block = block;
    f.offset = block != 0 ? Offset(block) : 0;
    f.detail = std::move(detail);
    return f;
  }

  // The records of block n that the file holds whole; reports those it cuts.
  std::uint32_t Fit(std::uint32_t n, std::uint32_t count) const {
    if (n != cutBlock) return count;
    const auto fit = static_cast<std::uint32_t>((cutBytes - L::kBlockHeaderSize) / t.info.recordSize);
    if (fit >= count) return count;
    DamageFinding f = At(DamageKind::kBlockCut, n,
                         "the file ends inside block " + std::to_string(n) + ": " + std::to_string(fit) + " of its " +
                             std::to_string(count) + " records lie wholly inside it");
    f.recordsLost = count - fit;
    t.Report(std::move(f));
    return fit;
  }

  void Take(std::uint32_t n, std::uint32_t count) {
    if (count == 0) return;
    t.blocks.push_back({n, count, total, Bytes(n)});
    total += count;
  }
  void Renumber() {
    std::uint64_t first = 0;
    for (BlockRef& b : t.blocks) {
      b.first = first;
      first += b.count;
    }
  }

  // Follows the chain; true when it broke. last: the last block taken.
  bool FollowChain(std::uint32_t& last, std::uint32_t& firstPrev) {
    if (t.firstBlock > physical) {
      t.Report(At(DamageKind::kFirstBlockOutside, 0,
                  "the header's first block " + std::to_string(t.firstBlock) + " lies beyond the file's " +
                      std::to_string(physical) + " blocks"));
      return true;
    }
    std::uint32_t prevExpected = 0;
    for (std::uint32_t n = t.firstBlock; n != 0;) {
      const std::string which = "block " + std::to_string(n);
      if (n > physical) {
        const bool cut = n <= t.fileBlocks;
        t.Report(At(cut ? DamageKind::kBlockCut : DamageKind::kLinkOutOfRange, prevExpected,
                    "the link from block " + std::to_string(prevExpected) + " to " + which +
                        (cut ? " points past the end of the file, which is cut short"
                             : " points beyond the file's " + std::to_string(physical) + " blocks")));
        return true;
      }
      if (state[n] != kUnseen) {
        t.Report(At(DamageKind::kCycle, prevExpected,
                    "the link from block " + std::to_string(prevExpected) + " returns to " + which + " (a cycle)"));
        return true;
      }
      state[n] = kChain;
      const BlockHead head = t.ReadBlockHead(n, headBytes, window);
      if (Zeroed(n, head)) {
        t.Report(At(DamageKind::kZeroedBlock, n, which + " of the chain holds only zero bytes"));
        return true;
      }
      const long count = t.RecordsIn(head.lastOffset);
      if (count < 0) {
        t.Report(At(DamageKind::kBadBlockHeader, n,
                    which + " claims its last record at offset " + std::to_string(head.lastOffset) +
                        " for records of " + std::to_string(t.info.recordSize) + " bytes"));
        return true;
      }
      if (head.prev != prevExpected) {
        t.Warn(which + " links back to block " + std::to_string(head.prev) + ", not " + std::to_string(prevExpected));
        ++backLinksWrong;
      }
      if (prevExpected == 0) firstPrev = head.prev;
      Take(n, Fit(n, static_cast<std::uint32_t>(count)));
      prevExpected = last = n;
      n = head.next;
    }
    // Fewer records than the header counts, and the chain's ends disagree
    // with the header or with their own links: blocks were cut off.
    if (total < t.info.recordCount && (last != t.lastBlock || firstPrev != 0)) {
      t.Report(At(DamageKind::kChainEndsEarly, last,
                  "the chain runs from block " + std::to_string(t.firstBlock) + " (which links back to block " +
                      std::to_string(firstPrev) + ") to block " + std::to_string(last) + "; the header names block " +
                      std::to_string(t.lastBlock) + " as its last"));
      return true;
    }
    return false;
  }

  // The blocks outside the chain that may hold its lost records, in runs
  // joined by their own links; after last (the chain's end) comes the run
  // that links back to it, and a run that links to the chain's first block
  // goes before the chain.
  void Scan(std::uint32_t last) {
    const std::uint32_t chainHead = t.blocks.empty() ? 0 : t.blocks.front().number;
    bool prepended = false;
    // Free blocks hold stale records: the free list is followed, never read.
    for (std::uint32_t n = t.firstFreeBlock; n != 0 && n <= physical && state[n] == kUnseen;) {
      state[n] = kFree;
      n = t.ReadBlockHead(n, headBytes, window).next;
    }
    std::vector<std::uint32_t> count(std::size_t{physical} + 1), next(std::size_t{physical} + 1),
        prev(std::size_t{physical} + 1);
    for (std::uint32_t n = 1; n <= physical; ++n) {
      if (state[n] != kUnseen) continue;
      const BlockHead head = t.ReadBlockHead(n, headBytes, window);
      const long c = t.RecordsIn(head.lastOffset);
      if (c <= 0 || Zeroed(n, head)) {
        state[n] = kRejected;
        continue;
      }
      count[n] = static_cast<std::uint32_t>(c);
      next[n] = head.next;
      prev[n] = head.prev;
    }
    const auto candidate = [&](std::uint32_t n) { return n >= 1 && n <= physical && state[n] == kUnseen; };
    // A block continues a run when its predecessor's link and its own agree.
    const auto successor = [&](std::uint32_t n) {
      const std::uint32_t s = next[n];
      return candidate(s) && prev[s] == n ? s : 0;
    };
    const auto run = [&](std::uint32_t n) {
      const std::size_t from = t.blocks.size();
      std::uint32_t end = 0;
      for (; candidate(n); n = successor(n)) {
        end = n;
        state[n] = kChain;
        const std::uint32_t kept = Fit(n, count[n]);
        DamageFinding f = At(DamageKind::kRecoveredByScan, n,
                             "block " + std::to_string(n) + ", outside the broken chain, read by scanning the file");
        f.recordsRecovered = kept;
        t.Report(std::move(f));
        Take(n, kept);
      }
      // Before the chain, with what was taken so far after it: the record
      // numbers are given once all is taken.
      if (end != 0 && !prepended && chainHead != 0 && next[end] == chainHead) {
        std::rotate(t.blocks.begin(), t.blocks.begin() + static_cast<std::ptrdiff_t>(from), t.blocks.end());
        prepended = true;
      }
    };
    const auto head = [&](std::uint32_t n) { return candidate(n) && !(candidate(prev[n]) && next[prev[n]] == n); };
    for (std::uint32_t n = 1; n <= physical; ++n)
      if (last != 0 && prev[n] == last && head(n)) run(n);
    for (std::uint32_t n = 1; n <= physical; ++n)
      if (head(n)) run(n);
    for (std::uint32_t n = 1; n <= physical; ++n) run(n);  // runs that close in a cycle
  }
};

void ParadoxTable::Rep::SalvageChain() {
  const std::uint32_t stated = info.recordCount;
  if (db->Size() < info.headerSize) {
    DamageFinding f;
    f.kind = DamageKind::kHeaderCut;
    f.detail = "the header's size of " + std::to_string(info.headerSize) + " bytes reaches past the file's end at " +
               std::to_string(db->Size()) + ": no block can be read";
    f.recordsLost = stated;
    Report(std::move(f));
    info.recordCount = 0;
    return;
  }
  // Read with the header's block size, the findings held back: a block size
  // that the header gives wrongly reads the file in the wrong pieces, and
  // another size under which the chain is whole is then the right one.
  DamageLog* const log = damage;
  DamageLog held;
  damage = &held;
  const std::vector<std::string> warnings = info.warnings;
  const bool whole = SalvageBlocks();
  const std::uint32_t statedSize = info.blockSize;
  const std::uint32_t size = whole ? statedSize : WholeChainBlockSize();
  damage = log;
  if (size == statedSize) {
    if (log != nullptr)
      for (const DamageFinding& f : held.Findings()) log->Record(f);
  } else {
    DamageFinding f;
    f.kind = DamageKind::kBlockSize;
    f.detail = "the header's block size of " + std::to_string(statedSize / 1024) +
               " KB breaks the chain; it is whole in " + std::to_string(size / 1024) + " KB blocks, which are read";
    Report(std::move(f));
    info.blockSize = size;
    info.warnings = warnings;
    SalvageBlocks();
  }
  info.recordCount = static_cast<std::uint32_t>(blockRecords);
}

bool ParadoxTable::Rep::SalvageBlocks() {
  const std::uint32_t stated = info.recordCount;
  blocks.clear();
  Salvage s(*this);
  std::uint32_t last = 0, firstPrev = 0;
  const bool broken = s.FollowChain(last, firstPrev);
  if (broken) s.Scan(last);
  s.Renumber();
  const bool whole = !broken && s.total == stated;
  backLinksWrong = s.backLinksWrong;
  chainLast = last;
  if (s.total != stated) {
    DamageFinding f;
    f.kind = DamageKind::kRecordCount;
    f.detail = "the header counts " + std::to_string(stated) + " records; " + std::to_string(s.total) + " were read";
    f.recordsLost = stated > s.total ? stated - s.total : 0;
    Report(std::move(f));
  }
  blockRecords = s.total;
  return whole;
}

std::uint32_t ParadoxTable::Rep::WholeChainBlockSize() {
  const std::uint32_t stated = info.blockSize;
  const std::vector<std::string> warnings = info.warnings;
  std::vector<BlockRef> read = std::move(blocks);
  const std::uint64_t records = blockRecords;
  DamageLog* const log = damage;
  damage = nullptr;
  std::uint32_t found = stated;
  for (std::uint32_t kb = 1; kb <= L::kMaxBlockSizeKB && found == stated; ++kb) {
    info.blockSize = kb * 1024;
    if (info.blockSize == stated || info.recordSize + L::kBlockHeaderSize > info.blockSize) continue;
    // Records of one block can pass for a short chain of another size: the
    // size must also fit the file exactly and every back link agree.
    if (db->Size() != info.headerSize + std::uint64_t{fileBlocks} * info.blockSize) continue;
    if (SalvageBlocks() && backLinksWrong == 0 && chainLast == lastBlock) found = info.blockSize;
  }
  info.blockSize = stated;
  info.warnings = warnings;
  blocks = std::move(read);
  blockRecords = records;
  damage = log;
  return found;
}

}  // namespace bde
