// The table reader over arbitrary bytes. Input: a 3-byte little-endian length
// of the .DB part, a flags byte, the .DB bytes, then the .MB bytes (none: no
// .MB). Flags: 1 text as stored, 2 code page 1252 imposed, 4 no password.
// Opening and reading may fail only with EDBEngineError, and what is read must
// agree with the table's own description of itself. Each input is read a
// second time with salvage: it may refuse only a header it cannot read, never
// raises for a blob value, and gives what a normal read gave when that
// succeeded (less only the records of a zeroed block it reports, unless it
// found the header's block size wrong).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/bde/Damage.h"
#include "platform/bde/ParadoxTable.h"

namespace {

void CheckValue(const bde::FieldInfo& f, const bde::Value& v) {
  using bde::ValueKind;
  if (v.IsNull() || v.Kind() == ValueKind::kUnreadable) return;
  switch (f.type) {
    case bde::ftype::kShort:
      FUZZ_CHECK(v.Kind() == ValueKind::kInteger && v.AsInteger() >= -32767 && v.AsInteger() <= 32767);
      break;
    case bde::ftype::kAlpha: FUZZ_CHECK(v.Kind() == ValueKind::kText && !v.Bytes().empty()); break;
    case bde::ftype::kTime:
      FUZZ_CHECK(v.Kind() == ValueKind::kTime && v.Milliseconds() >= 0 && v.Milliseconds() < bde::kMsPerDay);
      break;
    case bde::ftype::kBcd: FUZZ_CHECK(v.Kind() == ValueKind::kDecimal && v.Bytes().size() <= 35); break;
    case bde::ftype::kBytes: FUZZ_CHECK(v.Kind() == ValueKind::kBytes && v.Bytes().size() == f.width); break;
    default: break;
  }
}

// Every record's stored bytes, one string per record.
std::vector<std::string> ReadStored(const bde::ParadoxTable& table, bool salvaged) {
  const bde::TableInfo& info = table.Info();
  std::vector<std::string> records;
  bde::Cursor cursor = table.NewCursor();
  while (cursor.Next()) {
    FUZZ_CHECK(cursor.Position() == records.size());
    std::string& r = records.emplace_back();
    for (std::size_t f = 0; f < info.fields.size(); ++f) {
      r += cursor.Stored(f);
      if (!salvaged) continue;
      try {
        cursor.GetChecked(f);
      } catch (const EDBEngineError& e) {
        const bool blob = info.fields[f].type >= bde::ftype::kMemo && info.fields[f].type <= bde::ftype::kGraphic;
        FUZZ_CHECK(!blob || e.Code() == bde::errc::kTranslateError || e.Code() == bde::errc::kLanguageDriverMissing);
      }
    }
  }
  FUZZ_CHECK(records.size() == info.recordCount);
  return records;
}

void Salvage(std::string_view db, std::optional<std::string_view> mb, const std::vector<std::string>& passwords,
             bde::OpenOptions options, const std::optional<std::vector<std::string>>& normal) {
  bde::DamageLog log;
  options.salvage = true;
  options.damage = &log;
  try {
    const auto table = bde::ParadoxTable::OpenBuffer("FUZZ.DB", db, mb, passwords, options);
    const std::vector<std::string> records = ReadStored(*table, true);
    if (!normal) return;
    bool zeroed = false, otherSize = false;
    for (const bde::DamageFinding& f : log.Findings()) {
      zeroed = zeroed || f.kind == bde::DamageKind::kZeroedBlock;
      otherSize = otherSize || f.kind == bde::DamageKind::kBlockSize;
    }
    if (otherSize) return;  // the file read in other pieces
    if (zeroed)
      FUZZ_CHECK(records.size() < normal->size());
    else
      FUZZ_CHECK(records == *normal);
  } catch (const EDBEngineError& e) {
    // Only what cannot be read at all: the header, or the password.
    FUZZ_CHECK(!normal);
    FUZZ_CHECK(e.Code() == bde::errc::kHeaderCorrupt || e.Code() == bde::errc::kPasswordRequired ||
               e.Code() == bde::errc::kReadFailure);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::size_t declared = data[0] | (data[1] << 8) | (data[2] << 16);
  const unsigned flags = data[3];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  const std::string_view db = rest.substr(0, declared);
  std::optional<std::string_view> mb;
  if (rest.size() > db.size()) mb = rest.substr(db.size());

  bde::OpenOptions options;
  options.storedText = flags & 1;
  if (flags & 2) options.codePage = 1252;
  // The code page choice samples text along the chain before the walk checks it.
  options.chooseCodePage = flags & 8;
  if (flags & 16) options.utf8Text = true;
  const std::vector<std::string> passwords =
      flags & 4 ? std::vector<std::string>{} : std::vector<std::string>{"kz-secret"};
  std::optional<std::vector<std::string>> normal;
  try {
    const auto table = bde::ParadoxTable::OpenBuffer("FUZZ.DB", db, mb, passwords, options);
    const bde::TableInfo& info = table->Info();
    FUZZ_CHECK(!info.fields.empty());
    std::size_t width = 0;
    for (const bde::FieldInfo& f : info.fields) {
      FUZZ_CHECK(f.offset == width);
      width += f.width;
    }
    FUZZ_CHECK(width == info.recordSize);

    bde::Cursor cursor = table->NewCursor();
    std::uint64_t n = 0;
    while (cursor.Next()) {
      FUZZ_CHECK(cursor.Position() == n);
      for (std::size_t f = 0; f < info.fields.size(); ++f) {
        FUZZ_CHECK(cursor.Stored(f).size() == info.fields[f].width);
        CheckValue(info.fields[f], cursor.Get(f));
        try {
          FUZZ_CHECK(cursor.GetChecked(f).Kind() != bde::ValueKind::kUnreadable);
        } catch (const EDBEngineError&) {
        }
      }
      ++n;
    }
    FUZZ_CHECK(n == info.recordCount);
    FUZZ_CHECK(!cursor.Seek(n));
    if (n > 0) {
      FUZZ_CHECK(cursor.Seek(n - 1) && cursor.Position() == n - 1);
      FUZZ_CHECK(cursor.Seek(n / 2) && cursor.Position() == n / 2);
      FUZZ_CHECK(!cursor.Next() || cursor.Position() == n / 2 + 1);
    }
    normal = ReadStored(*table, false);
  } catch (const EDBEngineError& e) {
    FUZZ_CHECK(e.Code() != 0);
  }
  Salvage(db, mb, passwords, options, normal);
  return 0;
}
