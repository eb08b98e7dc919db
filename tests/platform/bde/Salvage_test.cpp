// The damage corpus: tables made by the test writer (and the shared samples,
// where present) damaged in every way the salvage read is meant for. For each
// case the test knows from the file's own layout which records and blob cells
// are intact, and checks that salvage returns exactly those, in chain order,
// with the values a healthy read gives, and reports the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/bde/Damage.h"
#include "platform/bde/LocalSql.h"
#include "platform/bde/ParadoxCrypt.h"
#include "platform/bde/ParadoxLayout.h"
#include "platform/bde/ParadoxTable.h"
#include "tests/support/ParadoxWriter.h"
#include "tests/support/TestSupport.h"

namespace {

namespace L = bde::pxlayout;
using bde::DamageFinding;
using bde::DamageKind;
using bde::DamageLog;
using EngineError = EDBEngineError;
using bde::ParadoxTable;
using bde::ValueKind;
using kztest::ParadoxWriter;
using kztest::PxCell;
using kztest::PxOptions;
namespace errc = bde::errc;

// Without the casts a byte of 0x80 or above would turn negative where char is signed. The caller
// must see that at + 1 lies inside the string.
unsigned Le16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t Le32(const std::string& s, std::size_t at) { return Le16(s, at) | (Le16(s, at + 2) << 16); }
void PutLe16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Text in UTF-8, so that sample tables in any code page read whole.
bde::OpenOptions Utf8() {
  bde::OpenOptions o;
  o.utf8Text = true;
  return o;
}

// --- The oracle: where each record and blob of a healthy table lies ---------

struct Rec {
  std::uint32_t block;                            // data block number
  std::uint64_t blockStart, begin, end;           // file offsets: the block, the record
  std::vector<std::string> stored;                // per field, as a healthy read gives them
  std::vector<std::optional<std::string>> blobs;  // per field: the value, when it is a blob held in the .MB
  // Half-open range of file offsets. {0, 0} means that the cell needs nothing from the .MB, and an
  // end of ~0 that its block cannot be found even in the undamaged files, so no case may expect
  // the value.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mbExtent;  // per field: its .MB block
  std::vector<std::optional<std::string>> value;  // per field: GetChecked's bytes, or none for NULL / not text
};

// A healthy table with the layout that the cases use to work out what their damage destroys. db
// and mb stay as stored, encrypted when key is not 0. Cases keep references to the table and
// pointers into recs, so it must outlive them and recs must not change once they are made.
struct Table {
  std::string name;
  std::string db, mb;  // healthy files; mb empty when there is none
  std::vector<std::string> passwords;
  std::uint32_t key = 0;
  std::size_t headerSize = 0, blockSize = 0, recordSize = 0;
  std::size_t namesEnd = 0;  // the header's bytes up to the last field name's end
  std::vector<Rec> recs;     // in chain order
  std::vector<std::size_t> blobFields;
};

// Walks the chain on its own (the format's plain procedure) and takes the
// values from a healthy read.
Table Describe(std::string name, std::string db, std::string mb, std::vector<std::string> passwords) {
  Table t;
  t.name = std::move(name);
  t.db = std::move(db);
  t.mb = std::move(mb);
  t.passwords = std::move(passwords);
  const unsigned version = static_cast<unsigned char>(t.db[L::kVersionId]);
  t.key = Le32(t.db, L::KeyAt(version));
  t.headerSize = Le16(t.db, L::kHeaderSize);
  t.blockSize = static_cast<std::size_t>(t.db[L::kBlockSizeKB]) * 1024;
  t.recordSize = Le16(t.db, L::kRecordSize);
  std::string plainMb = t.mb;
  if (t.key != 0 && !plainMb.empty())
    bde::DecryptBlobChunks(t.key, reinterpret_cast<std::uint8_t*>(plainMb.data()), plainMb.size() / 256 * 256);

  bde::OpenOptions options = Utf8();
  // A sample may come without its .MB, where a plain read throws as soon as a value held there is
  // fetched. With this set, the walk below can still record the rest of the row.
  options.unavailableBlobs = true;
  auto table =
      ParadoxTable::OpenBuffer(t.name, t.db, t.mb.empty() ? std::nullopt : std::optional(t.mb), t.passwords, options);
  const auto& fields = table->Info().fields;
  t.namesEnd = L::FieldNamesAt(version, fields.size());
  for (const bde::FieldInfo& f : fields) t.namesEnd += f.storedName.size() + 1;
  for (std::size_t f = 0; f < fields.size(); ++f)
    if (fields[f].type >= bde::ftype::kMemo && fields[f].type <= bde::ftype::kGraphic) t.blobFields.push_back(f);
  bde::Cursor cursor = table->NewCursor();
  // Block numbers start at 1 and 0 ends the chain, so block 3 of 2048-byte blocks behind a
  // 2048-byte header starts at 2048 + 2 * 2048 = 6144. Each step needs the decrypted block,
  // because the link to the next one is read from it.
  for (unsigned n = Le16(t.db, L::kFirstBlock); n != 0;) {
    const std::size_t at = t.headerSize + (n - 1) * t.blockSize;
    std::string block = t.db.substr(at, t.blockSize);
    // The block number goes into the decryption, so a block has to be decrypted under its own
    // number n.
    if (t.key != 0) bde::DecryptDataBlock(t.key, n, reinterpret_cast<std::uint8_t*>(block.data()), block.size());
    // The header holds the offset of the last record, not a count, and a negative one marks an
    // empty block. With 31-byte records an offset of 279 lets k run from 0 to 9, ten records.
    const auto last = static_cast<std::int16_t>(Le16(block, L::kBlockLastRecord));
    for (int k = 0; last >= 0 && k <= last / static_cast<int>(t.recordSize); ++k) {
      // The reader's cursor moves on once per record found by this walk, which pairs the values it
      // gives with the offsets computed here.
      EXPECT_TRUE(cursor.Next());
      Rec r;
      r.block = n;
      r.blockStart = at;
      r.begin = at + L::kBlockHeaderSize + k * t.recordSize;
      r.end = r.begin + t.recordSize;
      for (std::size_t f = 0; f < fields.size(); ++f) {
        r.stored.emplace_back(cursor.Stored(f));
        const bde::Value v = cursor.GetChecked(f);
        r.value.push_back(v.Kind() == ValueKind::kText || v.Kind() == ValueKind::kBytes
                              ? std::optional<std::string>(std::string(v.Bytes()))
                              : std::nullopt);
        std::pair<std::uint64_t, std::uint64_t> extent{0, 0};
        const std::string& s = r.stored.back();
        if (std::find(t.blobFields.begin(), t.blobFields.end(), f) != t.blobFields.end()) {
          // The last ten bytes of a blob field begin with the pointer, followed by the length at
          // size - 6. If either is 0 the extent stays {0, 0}: the .MB is not needed for this cell.
          const std::uint32_t pointer = Le32(s, s.size() - 10);
          if (pointer != 0 && Le32(s, s.size() - 6) != 0) {
            // The low byte of the pointer picks an entry within the block and the rest is the
            // block's offset: 0x1003 means entry 3 of the block at 0x1000. The two bytes at b + 1
            // give its size in units of 4096, so a size of 1 makes the extent 0x1000 to 0x2000.
            const std::uint64_t b = pointer & 0xFFFFFF00u;
            // Without its .MB (a sample shipped so), the value is unavailable in every case.
            extent = {b, plainMb.size() >= b + 3 ? b + 4096u * Le16(plainMb, b + 1) : ~std::uint64_t{0}};
          }
        }
        r.mbExtent.push_back(extent);
      }
      t.recs.push_back(std::move(r));
    }
    n = Le16(block, L::kBlockNext);
  }
  EXPECT_FALSE(cursor.Next()) << "the oracle's chain walk agrees with the reader";
  return t;
}

// --- What a case expects ---------------------------------------------------

struct Expect {
  // Whether a record survives the damage (all, when not given).
  std::function<bool(const Table&, const Rec&)> record = {};
  // Whether a blob cell survives (all, when not given).
  std::function<bool(const Table&, const Rec&, std::size_t field)> cell = {};
  std::optional<DamageKind> finding = {};  // a kind that must be reported
  int error = 0;                           // salvage cannot read the table: its engine error
  bool countLies = false;                  // the damage is the header's record count itself
};

// One way to damage a table, with what salvage must make of it. RunCase applies db and mb to
// copies of the healthy files. mbMissing makes it open the table with no .MB at all, which differs
// from a .MB cut to 0 bytes.
struct Case {
  std::string name;
  std::function<void(std::string& db)> db;                 // none: the .DB is healthy
  std::optional<std::function<void(std::string& mb)>> mb;  // none: healthy; nullptr-like empty function: missing
  bool mbMissing = false;
  Expect expect;
};

// The usable bytes of a block that the file cuts: whole 256-byte chunks when encrypted.
bool InFile(const Table& t, const Rec& r, std::uint64_t size) {
  // For a cut 1000 bytes into a block, a plain table can still give the records that end within
  // those 1000 bytes. An encrypted one loses the incomplete chunk, 1000 & ~255 = 768, and a cut
  // less than 256 bytes in leaves nothing. A record that crosses the limit does not count as
  // intact.
  if (r.blockStart >= size) return false;
  std::uint64_t usable = std::min<std::uint64_t>(size - r.blockStart, t.blockSize);
  if (t.key != 0) usable &= ~std::uint64_t{255};
  return usable >= (t.key != 0 ? 256 : L::kBlockHeaderSize) && r.end <= r.blockStart + usable;
}

struct Figures {
  std::size_t cases = 0, refusedBefore = 0, records = 0, cells = 0, findings = 0;
};

// Damages copies of the files, reads them the normal way, then with salvage, and holds the
// salvaged rows, cells and findings against the oracle. A failing ASSERT leaves just this
// function, so the caller goes on with its next case.
void RunCase(const Table& t, const Case& c, Figures& figures) {
  SCOPED_TRACE(t.name + ": " + c.name);
  std::string db = t.db;
  if (c.db) c.db(db);
  std::optional<std::string> mb;
  if (!t.mb.empty() && !c.mbMissing) {
    mb = t.mb;
    if (c.mb) (*c.mb)(*mb);
  }
  ++figures.cases;
  // The outcome of the normal read is counted, not checked, since some damage, such as a changed
  // field the reader ignores, need not stop it. Blob cells are fetched too, because a missing .MB
  // is refused when a value is read, not when the table is opened.
  try {
    auto normal = ParadoxTable::OpenBuffer(t.name, db, mb, t.passwords, Utf8());
    bde::Cursor cursor = normal->NewCursor();
    while (cursor.Next())
      for (std::size_t f = 0; f < normal->Info().fields.size(); ++f) cursor.GetChecked(f);
  } catch (const EngineError&) {
    ++figures.refusedBefore;
  }

  DamageLog log;
  bde::OpenOptions options = Utf8();
  options.salvage = true;
  options.damage = &log;
  std::unique_ptr<ParadoxTable> table;
  // A refusal must carry the case's error code, and there are no rows to compare after it. As
  // error is 0 when no refusal is expected, an unexpected one fails here as well.
  try {
    table = ParadoxTable::OpenBuffer(t.name, db, mb, t.passwords, options);
  } catch (const EngineError& e) {
    EXPECT_EQ(e.Code(), c.expect.error) << e.what();
    return;
  }
  ASSERT_EQ(c.expect.error, 0) << "salvage read a table it was expected to refuse";

  // Keeps chain order, so row n of the salvage read must be want[n]. The ASSERT_LT in the loop
  // keeps a surplus row from indexing past the end.
  std::vector<const Rec*> want;
  for (const Rec& r : t.recs)
    if (!c.expect.record || c.expect.record(t, r)) want.push_back(&r);
  bde::Cursor cursor = table->NewCursor();
  const std::size_t fieldCount = table->Info().fields.size();
  std::size_t row = 0, unavailable = 0;
  for (; cursor.Next(); ++row) {
    ASSERT_LT(row, want.size()) << "more records than are intact";
    const Rec& r = *want[row];
    for (std::size_t f = 0; f < fieldCount; ++f) {
      const bool blob = std::find(t.blobFields.begin(), t.blobFields.end(), f) != t.blobFields.end();
      // Stored bytes are compared for blob fields too: the pointer, length and leader in the
      // record must survive even when the value in the .MB is gone.
      ASSERT_EQ(cursor.Stored(f), r.stored[f]) << "record " << row << " field " << f << ": not the intact record";
      if (!blob) continue;
      const bde::Value v = cursor.GetChecked(f);
      // The case's cell predicate is asked just for cells with a known block in the .MB. A cell
      // that needs no block is expected to read even with the .MB missing, and one marked ~0 is
      // expected in no case.
      const bool intact = r.mbExtent[f].second == 0 ||
                          (r.mbExtent[f].second != ~std::uint64_t{0} && (!c.expect.cell || c.expect.cell(t, r, f)));
      if (intact) {
        ASSERT_EQ(v.IsNull(), !r.value[f].has_value()) << "record " << row << " field " << f;
        if (r.value[f]) {
          EXPECT_EQ(v.Bytes(), *r.value[f]) << "record " << row << " field " << f;
        }
        ++figures.cells;
      } else {
        EXPECT_TRUE(v.IsNull()) << "an unavailable cell is NULL, record " << row << " field " << f;
        ++unavailable;
      }
    }
  }
  EXPECT_EQ(row, want.size()) << "intact records left out";
  figures.records += row;

  // Every loss is reported: each unavailable cell with what is known of it,
  // and the records that are gone.
  std::size_t cellFindings = 0;
  // Sums up the records that findings of these two kinds claim as lost. With a zeroed block of ten
  // in a table of 60 it must come to 60 - 50 = 10.
  std::uint64_t countLost = 0;
  bool kindSeen = !c.expect.finding;
  for (const DamageFinding& f : log.Findings()) {
    EXPECT_EQ(f.path, t.name);
    if (c.expect.finding && f.kind == *c.expect.finding) kindSeen = true;
    if (f.kind == DamageKind::kRecordCount || f.kind == DamageKind::kHeaderCut) countLost += f.recordsLost;
    if (f.kind != DamageKind::kUnavailableValue) continue;
    ++cellFindings;
    // f.row counts the rows that salvage returned, not those of the healthy table, so it indexes
    // want.
    ASSERT_LT(f.row, want.size());
    const Rec& r = *want[f.row];
    const auto field =
        static_cast<std::size_t>(std::find_if(table->Info().fields.begin(), table->Info().fields.end(),
                                              [&](const bde::FieldInfo& i) { return i.name == f.column; }) -
                                 table->Info().fields.begin());
    ASSERT_LT(field, fieldCount) << f.column;
    const std::string& s = r.stored[field];
    // What a lost value leaves in the record is its length and its first bytes: a 15-byte cell has
    // 15 - 10 = 5 of them, fewer if the value itself is shorter.
    EXPECT_EQ(f.declaredLength, Le32(s, s.size() - 6));
    EXPECT_EQ(f.leader, s.substr(0, std::min<std::size_t>(f.declaredLength, s.size() - 10)));
  }
  figures.findings += log.Findings().size();
  EXPECT_TRUE(kindSeen) << bde::DamageKindName(*c.expect.finding) << " not reported";
  EXPECT_EQ(cellFindings, unavailable);
  // With a false count in the header the reported losses measure that count, not records gone, so
  // they are not compared.
  if (!c.expect.countLies) {
    EXPECT_EQ(countLost, t.recs.size() - want.size()) << "lost records reported";
  }
  if (want.size() < t.recs.size() || unavailable > 0) {
    EXPECT_FALSE(log.Empty());
  }
}

// --- The cases ---------------------------------------------------------------

std::vector<Case> ChainCases(const Table& t) {
  std::vector<Case> cases;
  cases.push_back({"healthy", {}, std::nullopt, false, {}});
  // A cut that leaves the field names whole reads the records wholly inside
  // the file, if any; one that cuts them leaves no table.
  // Also a cut inside the sort order's name, which follows the names and a
  // number for each field.
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 1024; cut < t.db.size(); cut += 1024) cuts.push_back(cut);
  if (const std::size_t inName = t.namesEnd + 2 * Le16(t.db, L::kFieldCount) + 2; inName < t.headerSize)
    cuts.push_back(inName);
  for (const std::size_t cut : cuts) {
    // A cut inside the header leaves no record even if the names are whole. Below namesEnd the
    // error is expected instead, and RunCase then returns before it looks at finding.
    Expect e{[cut](const Table& tt, const Rec& r) { return cut >= tt.headerSize && InFile(tt, r, cut); }};
    if (cut < t.headerSize) e.finding = DamageKind::kHeaderCut;
    if (cut < t.namesEnd) e.error = errc::kHeaderCorrupt;
    cases.push_back(
        {"cut at " + std::to_string(cut), [cut](std::string& s) { s.resize(cut); }, std::nullopt, false, e});
  }
  // Per block of the chain: zeroed, an impossible header, links out of range
  // and in cycles, the chain cut off after it.
  std::vector<std::uint32_t> chain;
  for (const Rec& r : t.recs)
    if (chain.empty() || chain.back() != r.block) chain.push_back(r.block);
  const std::uint32_t files = static_cast<std::uint32_t>((t.db.size() - t.headerSize) / t.blockSize);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::uint32_t b = chain[i];
    const std::size_t at = t.headerSize + (b - 1) * t.blockSize;
    // Used as Expect::record, so it is true for the records that survive, those outside block b.
    const auto lost = [b](const Table&, const Rec& r) { return r.block != b; };
    const std::string which = "block " + std::to_string(b);
    // Encrypted blocks are damaged as stored: a changed link is garbage once decrypted.
    const bool plain = t.key == 0;
    cases.push_back(
        {which + " zeroed",
         [at, &t](std::string& s) { std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(at), t.blockSize, '\0'); },
         std::nullopt,
         false,
         {lost, {}, DamageKind::kZeroedBlock}});
    if (!plain) continue;
    // The last record's offset is a multiple of the record size, so for records longer than 5
    // bytes 5 cannot be one.
    cases.push_back({which + " impossible last record",
                     [at](std::string& s) { PutLe16(s, at + L::kBlockLastRecord, 5); },
                     std::nullopt,
                     false,
                     {lost, {}, DamageKind::kBadBlockHeader}});
    // The last block has no link to lose. For the others only the link is damaged, so all records
    // are expected, and in the original order: the blocks behind the break have to be found
    // without the link and put back in their place.
    if (i + 1 == chain.size()) continue;
    cases.push_back({which + " links beyond the file",
                     [at](std::string& s) { PutLe16(s, at + L::kBlockNext, 500); },
                     std::nullopt,
                     false,
                     {{}, {}, DamageKind::kLinkOutOfRange}});
    cases.push_back({which + " links past its blocks",
                     [at, files](std::string& s) { PutLe16(s, at + L::kBlockNext, files + 1); },
                     std::nullopt,
                     false,
                     {{}, {}, DamageKind::kLinkOutOfRange}});
    cases.push_back({which + " links back to the first block",
                     [at, head = chain[0]](std::string& s) { PutLe16(s, at + L::kBlockNext, head); },
                     std::nullopt,
                     false,
                     {{}, {}, DamageKind::kCycle}});
    cases.push_back({which + " links to itself",
                     [at, b](std::string& s) { PutLe16(s, at + L::kBlockNext, b); },
                     std::nullopt,
                     false,
                     {{}, {}, DamageKind::kCycle}});
    cases.push_back({which + " ends the chain",
                     [at](std::string& s) { PutLe16(s, at + L::kBlockNext, 0); },
                     std::nullopt,
                     false,
                     {{}, {}, DamageKind::kChainEndsEarly}});
  }
  return cases;
}

// Each field of the fixed header part changed: salvage reads past those it
// can check against the blocks, and refuses a header whose layout lies.
std::vector<Case> HeaderCases(const Table& t) {
  const auto set16 = [](std::size_t at, unsigned v) { return [at, v](std::string& s) { PutLe16(s, at, v); }; };
  const auto set8 = [](std::size_t at, unsigned v) {
    return [at, v](std::string& s) { s[at] = static_cast<char>(v); };
  };
  const unsigned count = Le16(t.db, L::kRecordCount);
  // With none the table still opens: a header said to end beyond the file leaves no block to read,
  // so each record counts as lost. With header the table is refused.
  const Expect all{}, none{[](const Table&, const Rec&) { return false; }, {}, DamageKind::kHeaderCut};
  const Expect header{{}, {}, std::nullopt, errc::kHeaderCorrupt};
  Expect countOff{{}, {}, DamageKind::kRecordCount};
  countOff.countLies = true;
  const Expect cutChain{{}, {}, DamageKind::kChainEndsEarly};
  // The numbers suit PLAIN.DB, with 60 records, three fields and 2 KB blocks: 0xF000 (61440) and
  // block 500 lie beyond its end, and 9 key fields exceed its three. Check them again if that
  // table changes, or a row may no longer do the damage its name says.
  return {
      {"record size", set16(L::kRecordSize, 8), std::nullopt, false, header},
      {"header size beyond the file", set16(L::kHeaderSize, 0xF000), std::nullopt, false, none},
      {"header size below the fields", set16(L::kHeaderSize, 0x80), std::nullopt, false, header},
      {"file type of an index", set8(L::kFileType, 1), std::nullopt, false, header},
      {"block size 0", set8(L::kBlockSizeKB, 0), std::nullopt, false, header},
      {"block size 33 KB", set8(L::kBlockSizeKB, 33), std::nullopt, false, header},
      {"block size 1 KB", set8(L::kBlockSizeKB, 1), std::nullopt, false, {{}, {}, DamageKind::kBlockSize}},
      {"block size 4 KB", set8(L::kBlockSizeKB, 4), std::nullopt, false, {{}, {}, DamageKind::kBlockSize}},
      {"block size 32 KB", set8(L::kBlockSizeKB, 32), std::nullopt, false, {{}, {}, DamageKind::kBlockSize}},
      {"record count 5 more", set16(L::kRecordCount, count + 5), std::nullopt, false, countOff},
      {"record count 5 less", set16(L::kRecordCount, count - 5), std::nullopt, false, countOff},
      {"record count 0", set16(L::kRecordCount, 0), std::nullopt, false, countOff},
      {"used blocks", set16(L::kUsedBlocks, 1), std::nullopt, false, all},
      {"file blocks", set16(L::kFileBlocks, 1), std::nullopt, false, all},
      {"first block 0", set16(L::kFirstBlock, 0), std::nullopt, false, cutChain},
      {"first block beyond the file",
       set16(L::kFirstBlock, 500),
       std::nullopt,
       false,
       {{}, {}, DamageKind::kFirstBlockOutside}},
      {"first block in mid-chain", set16(L::kFirstBlock, 3), std::nullopt, false, cutChain},
      {"last block", set16(L::kLastBlock, 2), std::nullopt, false, all},
      {"unknown 0x12", set16(0x12, 0xBEEF), std::nullopt, false, all},
      {"modified flag", set8(0x14, 1), std::nullopt, false, all},
      {"field count 0", set16(L::kFieldCount, 0), std::nullopt, false, header},
      {"field count one less", set16(L::kFieldCount, Le16(t.db, L::kFieldCount) - 1), std::nullopt, false, header},
      {"key fields beyond the fields", set16(L::kKeyFieldCount, 9), std::nullopt, false, header},
      {"sort order", set8(0x29, 0xB7), std::nullopt, false, all},
      {"write protected", set8(0x38, 1), std::nullopt, false, all},
      {"version 2", set8(L::kVersionId, 2), std::nullopt, false, header},
      {"version 13", set8(L::kVersionId, 13), std::nullopt, false, header},
      {"max blocks", set16(L::kMaxBlocks, 0), std::nullopt, false, all},
      {"auto increment", set16(L::kAutoIncrement, 7), std::nullopt, false, all},
      {"first free block", set16(L::kFirstFreeBlock, 0), std::nullopt, false, all},
      {"used header bytes", set16(L::kUsedHeaderBytes, 0), std::nullopt, false, all},
  };
}

// Cases that damage the .MB. Some are built on one record whose value has a block to itself,
// others on one whose value shares a block; where a table has no such record, they are left out.
std::vector<Case> BlobCases(const Table& t) {
  // The first records with a value in a block of its own and in a shared block.
  if (t.blobFields.empty() || t.mb.empty()) return {};
  const Rec* own = nullptr;
  const Rec* shared = nullptr;
  const std::size_t f = t.blobFields.front();
  for (const Rec& r : t.recs) {
    const std::uint64_t size = r.mbExtent[f].second - r.mbExtent[f].first;
    if (size == 0) continue;
    const std::string& s = r.stored[f];
    // 0xFF in the pointer's low byte stands for a block that holds one value; other numbers are
    // the entry's index in a shared block.
    const bool single = (Le32(s, s.size() - 10) & 0xFF) == 0xFF;
    if (single && !own) own = &r;
    if (!single && !shared) shared = &r;
  }
  // RunCase does not ask this for cells that need nothing from the .MB, so short values are still
  // expected to read.
  const auto unavailable = [](const Table&, const Rec&, std::size_t) { return false; };
  std::vector<Case> cases;
  cases.push_back({".MB missing", {}, std::nullopt, true, {{}, unavailable, DamageKind::kBlobFileMissing}});
  const bool plain = t.key == 0;
  cases.push_back({".MB zeroed",
                   {},
                   [](std::string& s) { std::fill(s.begin(), s.end(), '\0'); },
                   false,
                   {{}, unavailable, DamageKind::kUnavailableValue}});
  // Block sizes are multiples of 4096. A value is expected if its whole block lies inside the cut;
  // a cut through the unused end of a block loses the block's values too.
  for (std::size_t cut = 0; cut < t.mb.size(); cut += 4096)
    cases.push_back(
        {".MB cut at " + std::to_string(cut),
         {},
         [cut](std::string& s) { s.resize(cut); },
         false,
         {{}, [cut](const Table&, const Rec& r, std::size_t field) { return r.mbExtent[field].second <= cut; }}});
  if (own) {
    const std::uint64_t at = own->mbExtent[f].first;
    // Skips the 9 bytes in front of the value and half of its length: for a 3003-byte value in a
    // block at 4096 the cut falls at 4096 + 9 + 1501 = 5606.
    const std::uint64_t cut = at + 9 + (Le32(own->stored[f], own->stored[f].size() - 6)) / 2;
    // Compares addresses, which works because RunCase passes the elements of t.recs themselves,
    // not copies.
    const auto onlyOwn = [own](const Table&, const Rec& r, std::size_t) { return &r != own; };
    cases.push_back(
        {".MB cut inside a value",
         {},
         [cut](std::string& s) { s.resize(cut); },
         false,
         {{}, [cut](const Table&, const Rec& r, std::size_t field) { return r.mbExtent[field].second <= cut; }}});
    // Flipping a bit makes the length in the block differ from the one in the record. Encrypted
    // tables are left out, since a byte changed as stored decrypts to something else.
    if (plain)
      cases.push_back({"blob block that lies about its length",
                       {},
                       [at](std::string& s) { s[at + 3] ^= 1; },
                       false,
                       {{}, onlyOwn}});
  }
  if (shared && plain) {
    const std::string& s = shared->stored[f];
    const std::uint32_t pointer = Le32(s, s.size() - 10);
    // Entries are 5 bytes each and start 12 bytes into the block: pointer 0x1002 gives 0x1000 + 12
    // + 10 = 0x1016, and the case changes the entry's last byte at 0x101A. The other values in
    // that block must still read.
    const std::size_t entry = (pointer & 0xFFFFFF00u) + 12 + 5 * (pointer & 0xFF);
    cases.push_back({"blob entry that lies about its length",
                     {},
                     [entry](std::string& m) { m[entry + 4] ^= 3; },
                     false,
                     {{}, [shared](const Table&, const Rec& r, std::size_t) { return &r != shared; }}});
  }
  // A wrong first byte in the .MB has to be reported, but it costs no value.
  if (plain)
    cases.push_back(
        {".MB header that lies", {}, [](std::string& s) { s[0] = 2; }, false, {{}, {}, DamageKind::kBlobFileHeader}});
  return cases;
}

// --- The tables ----------------------------------------------------------------

// records per block 0: as many as fit, so that cuts fall between records too.
Table WriterTable(const std::string& name, int versionId, int blockSizeKB, const std::string& password,
                  int recordsPerBlock = 10, int records = 60) {
  PxOptions options;
  options.versionId = versionId;
  options.blockSizeKB = blockSizeKB;
  options.password = password;
  options.recordsPerBlock = recordsPerBlock;
  // Chain order then differs from file order, so a salvage that just read the blocks as they lie
  // would fail. The free blocks belong to no chain, and a record taken from one would show up as
  // surplus.
  options.shuffleChain = true;
  options.freeBlocks = 2;
  ParadoxWriter writer({{"ID", 'I'}, {"NAME", 'A', 12}, {"NOTE", 'M', 15}}, options);
  for (int i = 0; i < records; ++i) {
    // The remainder of i by 4 picks the kind of note: 0 is NULL, 1 is short enough to be held in
    // the record, 2 and 3 lie in the .MB. For 60 records that makes 15 of each, 30 of them in the
    // .MB, figures that later tests count on.
    const std::string notes[] = {"", "m" + std::to_string(i), std::string(40 + i, 'n'), std::string(3000 + i, 'N')};
    writer.Add({std::int64_t{i + 1}, "name " + std::to_string(i), i % 4 == 0 ? PxCell{} : PxCell{notes[i % 4]}});
  }
  const auto files = writer.Build();
  return Describe(name, files.db, files.mb, password.empty() ? std::vector<std::string>{} : std::vector{password});
}

TEST(Salvage, EveryIntactRecordAndCellOfTheDamageCorpus) {
  // The tables differ in version, block size, encryption and fill. The cases hold references into
  // this array, so it has to live as long as they do.
  const Table tables[] = {
      WriterTable("PLAIN.DB", 12, 2, ""),
      WriterTable("SECRET.DB", 12, 2, "kz-secret"),
      WriterTable("OLD.DB", 4, 1, ""),
      WriterTable("FULL.DB", 12, 2, "", 0, 250),
      WriterTable("FULLSECRET.DB", 12, 1, "kz-secret", 0, 130),
  };
  Figures figures;
  for (const Table& t : tables) {
    for (const Case& c : ChainCases(t)) RunCase(t, c, figures);
    for (const Case& c : BlobCases(t)) RunCase(t, c, figures);
  }
  for (const Case& c : HeaderCases(tables[0])) RunCase(tables[0], c, figures);
  RecordProperty("cases", static_cast<int>(figures.cases));
  RecordProperty("refused_by_a_normal_read", static_cast<int>(figures.refusedBefore));
  RecordProperty("records", static_cast<int>(figures.records));
  RecordProperty("cells", static_cast<int>(figures.cells));
  RecordProperty("findings", static_cast<int>(figures.findings));
}

TEST(Salvage, SampleTablesCutAndZeroedBlockByBlock) {
  const std::string dir = KZ_SAMPLES_DIR;
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no sample tables at " << dir;
  Figures figures;
  for (const char* name : {"made-here/TREEMST.DB", "made-here/ALLTYPES.DB", "made-here/TREEMST_ENC.DB",
                           "public/paradoxdriver/db/CUSTOMER.DB", "public/paradoxdriver/db/AREACODES.DB",
                           "public/paradoxdriver/fields/memo.db", "public/paradoxReader/MEMBRE.DB"}) {
    const auto read = [&](const std::string& file) {
      std::ifstream in(dir + "/" + file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string db = read(name);
    if (db.empty()) continue;
    std::string stem(name);
    stem.resize(stem.size() - 3);
    std::string mb = read(stem + ".MB");
    if (mb.empty()) mb = read(stem + ".mb");
    // Both passwords are offered for each sample, so the list above need not say which one a table
    // takes.
    const Table t = Describe(name, db, mb, {"kz-secret", "123"});
    for (const Case& c : ChainCases(t)) RunCase(t, c, figures);
    if (!t.mb.empty())
      for (const Case& c : BlobCases(t)) RunCase(t, c, figures);
  }
  RecordProperty("cases", static_cast<int>(figures.cases));
  RecordProperty("records", static_cast<int>(figures.records));
}

TEST(Salvage, UndamagedTablesReadAsANormalReadAndReportNothing) {
  const Table t = WriterTable("PLAIN.DB", 12, 2, "");
  DamageLog log;
  bde::OpenOptions options;
  options.salvage = true;
  options.damage = &log;
  auto table = ParadoxTable::OpenBuffer(t.name, t.db, t.mb, {}, options);
  EXPECT_EQ(table->Info().recordCount, t.recs.size());
  bde::Cursor cursor = table->NewCursor();
  // Seek counts records from 0 in chain order, so this is the last one.
  ASSERT_TRUE(cursor.Seek(t.recs.size() - 1));
  EXPECT_EQ(cursor.Stored(0), t.recs.back().stored[0]);
  EXPECT_TRUE(log.Empty());
  EXPECT_TRUE(log.Summary().empty());
}

TEST(Salvage, FindingsAreMadeOnceAndSummedPerTableAndColumn) {
  const Table t = WriterTable("PLAIN.DB", 12, 2, "");
  std::vector<DamageFinding> sunk;
  DamageLog log([&](const DamageFinding& f) { sunk.push_back(f); });
  bde::OpenOptions options;
  options.salvage = true;
  options.damage = &log;
  std::string db = t.db;
  std::fill_n(db.begin() + static_cast<std::ptrdiff_t>(t.headerSize), t.blockSize, '\0');  // block 1
  for (int pass = 0; pass < 2; ++pass) {  // a table opened and read twice is reported once
    // Opened without its .MB, so the memos held there are lost as well. Two passes with two
    // fetches each ask for such a cell four times, and one finding is expected per cell.
    auto table = ParadoxTable::OpenBuffer(t.name, db, std::nullopt, {}, options);
    bde::Cursor cursor = table->NewCursor();
    while (cursor.Next()) {
      cursor.GetChecked(2);
      cursor.GetChecked(2);
    }
  }
  EXPECT_TRUE(log.Findings().empty()) << "a sink takes them";
  std::size_t memos = 0;  // of the records left (block 1 is gone), those whose memo was in the .MB
  // Block 1 held records 0 to 9, so i runs from 10. The remainders 2 and 3 occur 13 times each up
  // to 59, which gives the 26 in the summary line.
  for (int i = 10; i < 60; ++i) memos += i % 4 >= 2 ? 1 : 0;
  const auto values = std::count_if(sunk.begin(), sunk.end(),
                                    [](const DamageFinding& f) { return f.kind == DamageKind::kUnavailableValue; });
  EXPECT_EQ(static_cast<std::size_t>(values), memos);
  const std::vector<bde::DamageTally> tallies = log.Tallies();
  ASSERT_EQ(tallies.size(), 2u);
  EXPECT_EQ(tallies[0].column, "");
  EXPECT_EQ(tallies[0].recordsLost, 10u);
  EXPECT_EQ(tallies[1].column, "NOTE");
  EXPECT_EQ(tallies[1].unavailable, memos);
  const std::vector<std::string> lines = log.Summary();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "PLAIN.DB: column NOTE: 26 values unavailable (the blob file is missing)");
  EXPECT_TRUE(bde::SalvageCanHelp(errc::kFileCorrupt));
  EXPECT_FALSE(bde::SalvageCanHelp(errc::kPasswordRequired));
}

// Without the options, the system's own path keeps refusing what salvage reads.
TEST(Salvage, TheSystemsPathStillRefusesDamage) {
  const Table t = WriterTable("PLAIN.DB", 12, 2, "");
  std::string db = t.db;
  PutLe16(db, L::kRecordCount, 65);
  try {
    ParadoxTable::OpenBuffer(t.name, db, t.mb, {});
    FAIL() << "a count the chain does not hold is refused";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.Code(), errc::kHeaderCorrupt);
  }
  // A missing .MB does not stop the table from opening; the refusal comes when the value is
  // fetched.
  auto table = ParadoxTable::OpenBuffer(t.name, t.db, std::nullopt, {});
  bde::Cursor cursor = table->NewCursor();
  ASSERT_TRUE(cursor.Seek(3));  // a memo in the .MB
  EXPECT_THROW(cursor.GetChecked(2), EngineError);
}

// Through local SQL: a table without its .MB gives every row, NULL for the
// values held there, and the whole table again when salvage reads past a
// broken chain; without the options the statement fails as before.
TEST(Salvage, LocalSqlGivesUnavailableCellsAsNullAndSalvagedRows) {
  const Table t = WriterTable("MEMO.DB", 12, 2, "");
  kztest::ScratchFolder folder;
  std::string db = t.db;
  PutLe16(db, L::kRecordCount, 65);  // a count the chain does not hold
  // No .MB is written to the folder, so two kinds of damage are met at once: the false count,
  // which stops a normal open, and the missing notes.
  folder.Write("MEMO.DB", db);
  const std::vector<std::string> passwords;
  const std::string statement = "SELECT ID, length(NOTE) FROM MEMO.DB";
  const auto rows = [&](const bde::OpenOptions& options, std::size_t& nulls) {
    bde::LocalSql sql(folder.Win(), &passwords, options);
    auto s = sql.Prepare(statement);
    std::size_t n = 0;
    nulls = 0;
    for (bool more = s->First(); more; more = s->Next(), ++n)
      if (std::holds_alternative<bde::SqlNull>(s->Column(1))) ++nulls;
    return n;
  };
  std::size_t nulls = 0;
  try {
    rows({}, nulls);
    FAIL() << "the system's path reads a damaged table";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.Code(), errc::kHeaderCorrupt);
    EXPECT_TRUE(bde::SalvageCanHelp(e.Code()));
  }
  DamageLog log;
  bde::OpenOptions options;
  options.salvage = true;
  options.damage = &log;
  EXPECT_EQ(rows(options, nulls), t.recs.size());
  // Of 60 rows, 15 notes are NULL and 30 are in the .MB, so 45 lengths are NULL and the 15 short
  // notes are left.
  EXPECT_EQ(nulls, t.recs.size() * 3 / 4) << "NULL notes and those held in the .MB";
  const std::vector<bde::DamageTally> tallies = log.Tallies();
  ASSERT_EQ(tallies.size(), 2u);
  // The 30 values lost with the .MB count as damage; the 15 notes that were NULL all along do not.
  EXPECT_EQ(tallies[1].unavailable, t.recs.size() / 2);
  EXPECT_EQ(log.Summary()[1], "MEMO.DB: column NOTE: 30 values unavailable (the blob file is missing)")
      << "as the table is named in the folder, not the full path";
}

}  // namespace
