// The cursor: a table's records block by block, and the decoding of their
// values (numbers, dates, decimals, text in the caller's code page, blobs).
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bde/ByteSource.h"
#include "platform/bde/Damage.h"
#include "platform/bde/ParadoxCrypt.h"
#include "platform/bde/ParadoxLayout.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/bde/ParadoxTableRep.h"
#include "platform/bde/ReadRepairs.h"

namespace bde {
namespace L = pxlayout;
using namespace detail;
namespace {

std::uint64_t Be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// The codes of a blob value that cannot be read because its bytes are missing
// or damaged (not because of its text).
bool IsBlobDamage(int code) {
  return code == errc::kBlobFileMissing || code == errc::kBlobCorrupt || code == errc::kFileCorrupt;
}

// A field's name in messages, "#n" when it has none. Piece by piece: GCC 12,
// optimising, takes "#" + std::string&& for an overlapping copy (-Wrestrict).
std::string ColumnName(const FieldInfo& f, std::size_t field) {
  if (f.name) return *f.name;
  std::string name = "#";
  name += std::to_string(field + 1);
  return name;
}

constexpr std::uint32_t kBlobUnit = 4096;  // .MB blocks are multiples of this
// Far above any memo or picture the system stores. A sparse .MB reports its
// full size, so its size alone does not bound what one declared length costs.
constexpr std::uint32_t kMaxBlobLength = 64u << 20;

}  // namespace

// --- Cursor ------------------------------------------------------------------

struct Cursor::State {
  enum class Where { kBefore, kOn, kAfter };
  using BlockRef = ParadoxTable::Rep::BlockRef;

  const ParadoxTable::Rep* t = nullptr;
  Where where = Where::kBefore;
  // The chain's blocks when walked (at open, or by Seek), else null: the
  // cursor follows the chain itself.
  const std::vector<BlockRef>* blocks = nullptr;
  std::vector<BlockRef> walked;                          // the cursor's own walk
  std::optional<ParadoxTable::Rep::ChainFollow> follow;  // while following: what it has met
  std::size_t blockIndex = 0;                            // into blocks, when a block is loaded
  bool loaded = false;
  std::uint32_t blockNumber = 0, blockCount = 0;  // the loaded block and its records
  std::uint64_t blockFirst = 0;                   // its first record's number in file order
  std::uint32_t recordInBlock = 0;
  const std::uint8_t* record = nullptr;
  std::vector<std::uint8_t> block;
  ReadWindow window;
  const std::uint8_t* data = nullptr;  // the loaded block: in block, or in window
  std::vector<std::string> blob;       // per field: blob bytes read from the .MB
  std::vector<std::string> text;       // per field: converted text, decimals
  std::unique_ptr<TextConverter> converter;
  std::vector<std::uint64_t> noted;  // per field: 1 + the last record whose unavailable value was reported

  const std::uint8_t* Read(std::uint32_t number, std::uint32_t bytes) {
    const std::uint64_t offset = t->info.headerSize + std::uint64_t{number - 1} * t->info.blockSize;
    const std::uint8_t* p = t->info.encrypted ? nullptr : window.View(*t->db, offset, bytes);
    return p != nullptr ? p : Copy(number, offset, bytes);
  }
  const std::uint8_t* Copy(std::uint32_t number, std::uint64_t offset, std::uint32_t bytes);
  void CheckRestOf(ParadoxTable::Rep::ChainFollow& f) const;
  void Load(std::size_t index);
  bool FollowOn();
  Value Decode(std::size_t field);
  Value TextValue(std::size_t field, std::string_view stored);
  Value BlobValue(std::size_t field, const FieldInfo& f, const std::uint8_t* p);
  Value DecimalValue(std::size_t field, const FieldInfo& f, const std::uint8_t* p);
  void NoteUnavailable(std::size_t field, const FieldInfo& f, const std::uint8_t* p, const Value& v);
  TextConverter& Converter() {
    if (!converter) converter = std::make_unique<TextConverter>(*t->sourcePage, t->utf8Text);
    return *converter;
  }
};

Cursor ParadoxTable::NewCursor() const {
  auto s = std::make_unique<Cursor::State>();
  s->t = rep_.get();
  if (rep_->chainWalked) s->blocks = &rep_->blocks;
  s->block.resize(rep_->info.blockSize);
  s->blob.resize(rep_->info.fields.size());
  s->text.resize(rep_->info.fields.size());
  s->noted.resize(rep_->info.fields.size());
  return Cursor(std::move(s));
}

Cursor::Cursor(std::unique_ptr<State> state) : s_(std::move(state)) {}
Cursor::~Cursor() = default;
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;

// The first bytes of block number, decrypted (Read). A plain block is read
// where the window holds it; one to decrypt, or one the window cannot give,
// is copied, out of the way of the blocks that a scan reads.
[[gnu::noinline]] const std::uint8_t* Cursor::State::Copy(std::uint32_t number, std::uint64_t offset,
                                                          std::uint32_t bytes) {
  t->ReadOrFail(offset, bytes, block.data(), ("block " + std::to_string(number)).c_str(), &window);
  if (t->info.encrypted) DecryptDataBlock(t->key, number, block.data(), bytes);
  return block.data();
}

void Cursor::State::Load(std::size_t index) {
  const BlockRef& ref = (*blocks)[index];
  loaded = false;
  data = Read(ref.number, ref.bytes);
  // The record count is the one checked at open: a block rewritten since by
  // another process is read as far as the open saw it, never beyond the block.
  blockIndex = index;
  blockNumber = ref.number;
  blockCount = ref.count;
  blockFirst = ref.first;
  loaded = true;
}

// Loads the next block of the chain that holds records, checking each block
// on the way as the walk at open does; false at the end of a whole chain.
bool Cursor::State::FollowOn() {
  if (!follow) follow = t->StartChain();
  ParadoxTable::Rep::ChainFollow& f = *follow;
  loaded = false;
  while (f.next != 0) {
    const std::uint32_t n = t->EnterBlock(f);
    // Its whole block lies in the file, which EnterBlock checked.
    const std::uint8_t* p = Read(n, t->info.blockSize);
    const ParadoxTable::Rep::BlockHead head{Le16(p + L::kBlockNext), Le16(p + L::kBlockPrevious),
                                            static_cast<std::int16_t>(Le16(p + L::kBlockLastRecord)), false};
    const std::uint64_t first = f.total;
    const std::uint32_t count = t->TakeBlock(f, n, head);
    if (count == 0) continue;
    // No record past the header's count is given: the chain is checked to
    // its end for the count it holds, which the error names.
    if (f.total > t->info.recordCount) CheckRestOf(f);
    data = p;
    blockNumber = n;
    blockCount = count;
    blockFirst = first;
    loaded = true;
    return true;
  }
  t->CheckCount(f);
  return false;
}

// With a window of its own: the cursor's stays where it reads.
[[gnu::noinline]] void Cursor::State::CheckRestOf(ParadoxTable::Rep::ChainFollow& f) const {
  ReadWindow own;
  t->CheckRest(f, own);
}

bool Cursor::Next() {
  State& s = *s_;
  if (s.where == State::Where::kAfter) return false;
  if (s.where == State::Where::kOn && s.recordInBlock + 1 < s.blockCount) {
    ++s.recordInBlock;
    s.record += s.t->info.recordSize;
    return true;
  }
  bool more = false;
  if (s.blocks == nullptr) {
    more = s.FollowOn();
  } else {
    const std::size_t index = s.where == State::Where::kBefore ? 0 : s.blockIndex + 1;
    more = index < s.blocks->size();
    if (more) s.Load(index);
  }
  if (!more) {
    s.where = State::Where::kAfter;
    return false;
  }
  s.recordInBlock = 0;
  s.record = s.data + L::kBlockHeaderSize;
  s.where = State::Where::kOn;
  return true;
}

bool Cursor::Seek(std::uint64_t n) {
  State& s = *s_;
  if (s.blocks == nullptr) {
    // Following the chain gives no record's place: the chain is walked first.
    s.walked = s.t->Walk(nullptr);
    s.blocks = &s.walked;
    s.follow.reset();
    s.loaded = false;
  }
  const auto& blocks = *s.blocks;
  if (n >= s.t->info.recordCount || blocks.empty()) {
    s.where = State::Where::kAfter;
    return false;
  }
  const auto it = std::upper_bound(blocks.begin(), blocks.end(), n,
                                   [](std::uint64_t v, const State::BlockRef& b) { return v < b.first; });
  const auto index = static_cast<std::size_t>(it - blocks.begin()) - 1;
  if (!s.loaded || s.blockIndex != index) s.Load(index);
  s.recordInBlock = static_cast<std::uint32_t>(n - blocks[index].first);
  s.record = s.data + L::kBlockHeaderSize + std::size_t{s.recordInBlock} * s.t->info.recordSize;
  s.where = State::Where::kOn;
  return true;
}

void Cursor::CheckChain() {
  State& s = *s_;
  if (s.blocks != nullptr || s.where == State::Where::kAfter) return;
  // On a copy, with a window of its own: the cursor reads on from where it is.
  ParadoxTable::Rep::ChainFollow f = s.follow ? *s.follow : s.t->StartChain();
  ReadWindow window;
  s.t->CheckRest(f, window);
}

std::uint64_t Cursor::Position() const {
  assert(s_->where == State::Where::kOn);
  return s_->blockFirst + s_->recordInBlock;
}

std::string_view Cursor::Stored(std::size_t field) const {
  assert(s_->where == State::Where::kOn && field < s_->t->info.fields.size());
  const FieldInfo& f = s_->t->info.fields[field];
  return View(s_->record + f.offset, f.width);
}

std::size_t Cursor::Width(std::size_t field) const { return s_->t->info.fields[field].width; }

std::string_view Cursor::Run() const {
  assert(s_->where == State::Where::kOn);
  const std::size_t left = s_->blockCount - s_->recordInBlock;
  return View(s_->record, left * s_->t->info.recordSize);
}

void Cursor::SkipRun() {
  assert(s_->where == State::Where::kOn);
  Advance(s_->blockCount - 1 - s_->recordInBlock);
}

void Cursor::Advance(std::size_t n) {
  assert(s_->where == State::Where::kOn && s_->recordInBlock + n < s_->blockCount);
  s_->recordInBlock += static_cast<std::uint32_t>(n);
  s_->record += n * s_->t->info.recordSize;
}

Value Cursor::Get(std::size_t field) {
  assert(s_->where == State::Where::kOn && field < s_->t->info.fields.size());
  return s_->Decode(field);
}

Value Cursor::GetChecked(std::size_t field) {
  const Value v = Get(field);
  if (v.Kind() != ValueKind::kUnreadable) return v;
  const FieldInfo& f = s_->t->info.fields[field];
  if (s_->t->unavailableBlobs && IsBlobType(f.type) && IsBlobDamage(v.UnreadableCode())) return Value();
  std::string detail = v.UnreadableReason();
  if (v.UnreadableCode() == errc::kTranslateError) detail = s_->Converter().Explain(v.Bytes());
  detail += " in field " + ColumnName(f, field) + " of record " + std::to_string(Position() + 1);
  s_->t->Fail(v.UnreadableCode(), detail);
}

Value Cursor::State::TextValue(std::size_t field, std::string_view stored) {
  if (!t->convertText || IsAscii(stored)) return Value::Text(stored);
  if (!t->sourcePage)
    return Value::Unreadable(errc::kLanguageDriverMissing, "the table's code page is not known to iconv", stored,
                             static_cast<std::uint32_t>(stored.size()));
  if (!Converter().Convert(stored, text[field]))
    return Value::Unreadable(
        errc::kTranslateError,
        t->utf8Text ? "bytes that are no text of the table's code page" : "text that code page 932 cannot represent",
        stored, static_cast<std::uint32_t>(stored.size()));
  return Value::Text(text[field]);
}

Value Cursor::State::DecimalValue(std::size_t field, const FieldInfo& f, const std::uint8_t* p) {
  if ((p[0] & 0x40) == 0) return Value();  // blank: 00 00.., or 06 00.. from some writers
  if ((p[0] & 0x3F) != f.sizeByte)
    return Value::Unreadable(errc::kFileCorrupt, "a decimal whose own number of places differs from its field's",
                             View(p, f.width), f.width);
  const bool negative = (p[0] & 0x80) == 0;
  char digits[32];
  bool junk = false;
  bool zero = true;
  for (int i = 0; i < 32; ++i) {
    unsigned nibble = (i % 2 == 0 ? p[1 + i / 2] >> 4 : p[1 + i / 2]) & 0xF;
    if (negative) nibble ^= 0xF;
    // Some writers leave junk in the low-order digits: it and what follows read as 0.
    if (nibble > 9) junk = true;
    if (junk) nibble = 0;
    if (nibble != 0) zero = false;
    digits[i] = static_cast<char>('0' + nibble);
  }
  if (junk && t->repairs)
    t->repairs->CountZeroedDigits(t->fileName, field, f.name.value_or(std::string()), blockFirst + recordInBlock,
                                  t->info.recordCount);
  std::string& out = text[field];
  out.clear();
  if (negative && !zero) out += '-';
  const int intDigits = 32 - f.sizeByte;
  int first = 0;
  while (first < intDigits - 1 && digits[first] == '0') ++first;
  if (intDigits > 0)
    out.append(digits + first, static_cast<std::size_t>(intDigits - first));
  else
    out += '0';
  if (f.sizeByte > 0) {
    out += '.';
    out.append(digits + intDigits, f.sizeByte);
  }
  return Value::Decimal(out);
}

Value Cursor::State::BlobValue(std::size_t field, const FieldInfo& f, const std::uint8_t* p) {
  const std::size_t leaderSize = f.width - 10u;
  const std::uint32_t pointer = Le32(p + leaderSize);
  const std::uint32_t length = Le32(p + leaderSize + 4);
  if (length == 0) return Value();
  const std::string_view leader = View(p, std::min<std::size_t>(length, leaderSize));
  std::string_view bytes;
  if (pointer == 0) {
    if (length > leaderSize)
      return Value::Unreadable(errc::kFileCorrupt, "a blob held in its record is longer than the record holds", leader,
                               length);
    bytes = leader;
  } else {
    if (t->blobFile == ParadoxTable::Rep::BlobFile::kMissing)
      return Value::Unreadable(errc::kBlobFileMissing, "the blob file is missing", leader, length);
    // A tolerant read still looks for each value: its block may be intact.
    if (t->blobFile != ParadoxTable::Rep::BlobFile::kOk && !t->unavailableBlobs)
      return Value::Unreadable(errc::kBlobCorrupt, "the blob file has no valid header", leader, length);
    const std::uint64_t blockOffset = pointer & 0xFFFFFF00u;
    const unsigned index = pointer & 0xFF;
    std::string& buf = blob[field];
    const auto damaged = [&](const char* why) { return Value::Unreadable(errc::kBlobCorrupt, why, leader, length); };
    if (length > kMaxBlobLength) return damaged("a blob longer than 64 MiB");
    if (!t->ReadBlob(blockOffset, 12, buf)) return damaged("a blob pointer points beyond the blob file");
    const auto* head = reinterpret_cast<const std::uint8_t*>(buf.data());
    const unsigned type = head[0];
    const std::uint64_t blockBytes = std::uint64_t{Le16(head + 1)} * kBlobUnit;
    std::uint64_t start = 0;
    if (type == 2) {
      if (index != 0xFF) return damaged("a pointer into a single-blob block has an index");
      if (Le32(head + 3) != length) return damaged("the blob's length differs from its pointer's");
      if (9 + std::uint64_t{length} > blockBytes) return damaged("a blob runs past its block");
      start = blockOffset + 9;
    } else if (type == 3) {
      if (index >= 64) return damaged("a pointer into a shared blob block has an index above 63");
      std::string entry;
      if (!t->ReadBlob(blockOffset + 12 + 5 * index, 5, entry))
        return damaged("a blob entry lies beyond the blob file");
      const auto* e = reinterpret_cast<const std::uint8_t*>(entry.data());
      if (e[0] == 0 || e[1] == 0 || e[4] < 1 || e[4] > 16) return damaged("a pointer to an unused blob entry");
      if ((e[1] - 1u) * 16u + e[4] != length) return damaged("the blob's length differs from its pointer's");
      if (16u * e[0] + std::uint64_t{length} > kBlobUnit) return damaged("a blob runs past its block");
      start = blockOffset + 16u * e[0];
    } else {
      return damaged("a blob pointer points to a block that holds no blobs");
    }
    if (!t->ReadBlob(start, length, buf)) return damaged("a blob lies beyond the blob file");
    bytes = buf;
    if (f.type == ftype::kGraphic) {
      // Stored graphics carry an 8-byte prefix that is not part of the image.
      if (length < 8 || Le32(reinterpret_cast<const std::uint8_t*>(buf.data()) + 4) != length - 8)
        return damaged("a graphic without its prefix");
      bytes.remove_prefix(8);
    }
  }
  if (f.type == ftype::kMemo) return TextValue(field, bytes);
  return Value::Bytes(bytes);
}

void Cursor::State::NoteUnavailable(std::size_t field, const FieldInfo& f, const std::uint8_t* p, const Value& v) {
  const std::uint64_t row = blockFirst + recordInBlock;
  if (t->damage == nullptr || noted[field] == row + 1) return;
  noted[field] = row + 1;
  DamageFinding finding;
  finding.kind = DamageKind::kUnavailableValue;
  finding.block = blockNumber;
  finding.offset = Le32(p + f.width - 10) & 0xFFFFFF00u;
  finding.detail = v.UnreadableReason();
  finding.row = row;
  finding.column = ColumnName(f, field);
  finding.declaredLength = v.BlobLength();
  finding.leader = std::string(v.Bytes());
  finding.code = v.UnreadableCode();
  t->Report(std::move(finding));
}

Value Cursor::State::Decode(std::size_t field) {
  const FieldInfo& f = t->info.fields[field];
  const std::uint8_t* p = record + f.offset;
  const auto invalid = [&](const char* why) {
    return Value::Unreadable(errc::kFileCorrupt, why, View(p, f.width), f.width);
  };
  switch (f.type) {
    case ftype::kAlpha: {
      if (p[0] == 0) return Value();
      const void* zero = std::memchr(p, 0, f.width);
      const std::size_t len = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p) : f.width;
      return TextValue(field, View(p, len));
    }
    case ftype::kShort: {
      if ((p[0] | p[1]) == 0) return Value();
      return Value::Integer(static_cast<std::int16_t>(((p[0] ^ 0x80) << 8) | p[1]));
    }
    case ftype::kLong:
    case ftype::kAutoInc:
    case ftype::kDate:
    case ftype::kTime: {
      const std::uint32_t raw =
          (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
      if (raw == 0) return Value();
      const auto v = static_cast<std::int32_t>(raw ^ 0x80000000u);
      if (f.type == ftype::kDate) return Value::Date(v);
      if (f.type == ftype::kTime) {
        if (v < 0 || v >= kMsPerDay) return invalid("a time of day out of range");
        return Value::Time(v);
      }
      return Value::Integer(v);
    }
    case ftype::kNumber:
    case ftype::kMoney:
    case ftype::kTimestamp: {
      std::uint64_t bits = Be64(p);
      if (bits == 0) return Value();
      bits = (bits & 0x8000000000000000u) ? bits & 0x7FFFFFFFFFFFFFFFu : ~bits;
      const double d = std::bit_cast<double>(bits);
      if (!std::isfinite(d)) return invalid("a number that is not finite");
      if (f.type != ftype::kTimestamp) return Value::Double(d);
      if (std::fabs(d) > 9.0e18) return invalid("a timestamp out of range");
      return Value::Timestamp(std::llround(d));
    }
    case ftype::kLogical:
      switch (p[0]) {
        case 0x00: return Value();
        case 0x80: return Value::Bool(false);
        case 0x81: return Value::Bool(true);
        default: return invalid("a logical value other than true or false");
      }
    case ftype::kBcd:
      if (p[0] == 0) return Value();
      return DecimalValue(field, f, p);
    case ftype::kBytes:
      if (AllZero(p, f.width)) return Value();
      return Value::Bytes(View(p, f.width));
    default:
      if (IsBlobType(f.type)) {
        Value v = BlobValue(field, f, p);
        if (v.Kind() == ValueKind::kUnreadable && t->unavailableBlobs && IsBlobDamage(v.UnreadableCode()))
          NoteUnavailable(field, f, p, v);
        return v;
      }
      return invalid("a field of an unknown type");
  }
}

}  // namespace bde
