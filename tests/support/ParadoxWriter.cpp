// Lays a table out as the reader expects it: header with field descriptors
// and names, data blocks chained by next/previous links, values big-endian
// with the sign bit flipped, blobs in a .MB of 4 KB blocks (shared blocks of
// 16-byte units for small blobs, single-blob blocks for large ones).
#include "tests/support/ParadoxWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <type_traits>

#include "platform/bde/FieldTypes.h"
#include "platform/bde/ParadoxCrypt.h"
#include "platform/bde/ParadoxLayout.h"

namespace kztest {
namespace L = bde::pxlayout;
namespace T = bde::ftype;
namespace {

void PutLe16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void PutLe32(std::string& s, std::size_t at, std::uint32_t v) {
  PutLe16(s, at, v & 0xFFFF);
  PutLe16(s, at + 2, v >> 16);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutBe(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v & 0xFF);
}

struct TypeInfo {
  char letter;
  std::uint8_t code;
  std::size_t fixedWidth;  // 0: from the size
};
constexpr TypeInfo kTypes[] = {
    {'A', T::kAlpha, 0},  {'D', T::kDate, 4},    {'S', T::kShort, 2}, {'I', T::kLong, 4},      {'$', T::kMoney, 8},
    {'N', T::kNumber, 8}, {'L', T::kLogical, 1}, {'M', T::kMemo, 0},  {'B', T::kBlob, 0},      {'F', T::kFmtMemo, 0},
    {'O', T::kOle, 0},    {'G', T::kGraphic, 0}, {'T', T::kTime, 4},  {'@', T::kTimestamp, 8}, {'+', T::kAutoInc, 4},
    {'#', T::kBcd, 17},   {'Y', T::kBytes, 0},
};

bool IsBlob(std::uint8_t code) { return code >= T::kMemo && code <= T::kGraphic; }

std::uint64_t OrderedDouble(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

[[noreturn]] void Refuse(const PxField& f, const std::string& why) {
  throw std::invalid_argument("field " + f.name + ": " + why);
}

}  // namespace

ParadoxWriter::ParadoxWriter(std::vector<PxField> fields, PxOptions options)
    : fields_(std::move(fields)), options_(std::move(options)) {
  const int v = options_.versionId;
  if (v < 3 || v > 12) throw std::invalid_argument("version id out of range");
  if (options_.blockSizeKB < 1 || options_.blockSizeKB > 32) throw std::invalid_argument("block size out of range");
  if (fields_.empty()) throw std::invalid_argument("a table needs fields");
  if (options_.keyed && (options_.keyFields < 1 || options_.keyFields > static_cast<int>(fields_.size())))
    throw std::invalid_argument("key fields out of range");
  blockSize_ = static_cast<std::size_t>(options_.blockSizeKB) * 1024;
  for (const PxField& f : fields_) {
    const TypeInfo* t =
        std::find_if(std::begin(kTypes), std::end(kTypes), [&](const TypeInfo& i) { return i.letter == f.type; });
    if (t == std::end(kTypes)) Refuse(f, "unknown type");
    std::size_t width = t->fixedWidth;
    if (width == 0) {
      const int lo = IsBlob(t->code) ? 10 : 1;
      if (f.size < lo || f.size > 255) Refuse(f, "size out of range");
      width = static_cast<std::size_t>(f.size);
    }
    if (t->code == T::kBcd && (f.size < 0 || f.size > 32)) Refuse(f, "decimal places out of range");
    layout_.push_back({t->code, width});
    recordSize_ += width;
    hasBlobs_ = hasBlobs_ || IsBlob(t->code);
  }
  if (recordSize_ + L::kBlockHeaderSize > blockSize_) throw std::invalid_argument("records do not fit in a block");
  if (!options_.password.empty()) key_ = bde::PasswordChecksum(options_.password);

  // Header size: the variable part ends after the names (3.x) or after field
  // numbers and sort order name (4.x and later).
  const std::size_t n = fields_.size();
  std::size_t used = L::FieldNamesAt(v, n);
  for (const PxField& f : fields_) used += f.name.size() + 1;
  if (L::HasExtraFields(v)) used += 2 * n + options_.sortOrderName.size() + 1;
  if (options_.headerSize != 0) {
    if (static_cast<std::size_t>(options_.headerSize) < used || options_.headerSize > 0xFFFF)
      throw std::invalid_argument("header size too small for the fields");
    headerSize_ = static_cast<std::size_t>(options_.headerSize);
  } else {
    headerSize_ = L::HasExtraFields(v) ? (used + 2047) / 2048 * 2048 : used;
  }
  if (hasBlobs_) {
    mb_.assign(4096, '\0');
    PutLe16(mb_, 1, 1);
    PutLe16(mb_, 3, 1);
    const char constant[] = {'\x82', '\x73', '\x02', '\x00', '\x29', '\x00'};
    mb_.replace(5, 6, constant, 6);
    PutLe16(mb_, 0x0B, 0x1000);
    PutLe16(mb_, 0x0D, 0x1000);
    mb_[0x10] = 0x10;
    PutLe16(mb_, 0x11, 0x40);
    PutLe16(mb_, 0x13, 0x800);
  }
}

std::uint32_t ParadoxWriter::PutBlob(const std::string& stored) {
  const std::size_t len = stored.size();
  if (len >= 2048) {
    const std::size_t offset = mb_.size();
    const std::size_t units = (9 + len + 4095) / 4096;
    mb_.append(units * 4096, '\0');
    mb_[offset] = 2;
    PutLe16(mb_, offset + 1, static_cast<std::uint32_t>(units));
    PutLe32(mb_, offset + 3, static_cast<std::uint32_t>(len));
    PutLe16(mb_, offset + 7, 1);
    mb_.replace(offset + 9, len, stored);
    return static_cast<std::uint32_t>(offset) | 0xFF;
  }
  // Shared blocks: entries handed out from 63 down, data in 16-byte units
  // after the entry table (unit 21 is the first free one).
  const unsigned units = static_cast<unsigned>((len + 15) / 16);
  if (subBlock_ == 0 || nextEntry_ < 0 || nextUnit_ + units > 256) {
    subBlock_ = mb_.size();
    mb_.append(4096, '\0');
    mb_[subBlock_] = 3;
    PutLe16(mb_, subBlock_ + 1, 1);
    nextEntry_ = 63;
    nextUnit_ = 21;
  }
  const std::size_t entry = subBlock_ + 12 + 5 * static_cast<std::size_t>(nextEntry_);
  mb_[entry] = static_cast<char>(nextUnit_);
  mb_[entry + 1] = static_cast<char>(units);
  PutLe16(mb_, entry + 2, 1);
  mb_[entry + 4] = static_cast<char>(len - (units - 1) * 16);
  mb_.replace(subBlock_ + 16 * nextUnit_, len, stored);
  const auto pointer = static_cast<std::uint32_t>(subBlock_) | static_cast<std::uint32_t>(nextEntry_);
  nextUnit_ += units;
  --nextEntry_;
  return pointer;
}

void ParadoxWriter::Encode(std::size_t field, const PxCell& cell, std::uint8_t* out) {
  const PxField& f = fields_[field];
  const Layout& l = layout_[field];
  std::memset(out, 0, l.width);
  if (std::holds_alternative<std::monostate>(cell)) return;
  if (const auto* raw = std::get_if<PxRaw>(&cell)) {
    if (raw->bytes.size() != l.width) Refuse(f, "raw bytes of another width");
    std::memcpy(out, raw->bytes.data(), l.width);
    return;
  }
  const auto want = [&](auto* p) -> const auto& {
    if (p == nullptr) Refuse(f, "a value of another type");
    return *p;
  };
  switch (l.code) {
    case T::kAlpha:
    case T::kBytes: {
      const std::string& s = want(std::get_if<std::string>(&cell));
      if (s.size() > l.width) Refuse(f, "value longer than the field");
      std::memcpy(out, s.data(), s.size());
      return;
    }
    case T::kShort: {
      const std::int64_t v = want(std::get_if<std::int64_t>(&cell));
      if (v < -32767 || v > 32767) Refuse(f, "value out of range");
      PutBe(out, static_cast<std::uint16_t>(v) ^ 0x8000u, 2);
      return;
    }
    case T::kLong:
    case T::kAutoInc: {
      const std::int64_t v = want(std::get_if<std::int64_t>(&cell));
      if (v < -2147483648LL || v > 2147483647) Refuse(f, "value out of range");
      if (l.code == T::kAutoInc) maxAutoInc_ = std::max(maxAutoInc_, v);
      PutBe(out, static_cast<std::uint32_t>(v) ^ 0x80000000u, 4);
      return;
    }
    case T::kDate:
      PutBe(out, static_cast<std::uint32_t>(want(std::get_if<PxDate>(&cell)).days) ^ 0x80000000u, 4);
      return;
    case T::kTime: PutBe(out, static_cast<std::uint32_t>(want(std::get_if<PxTime>(&cell)).ms) ^ 0x80000000u, 4); return;
    case T::kMoney:
    case T::kNumber: PutBe(out, OrderedDouble(want(std::get_if<double>(&cell))), 8); return;
    case T::kTimestamp: PutBe(out, OrderedDouble(want(std::get_if<PxTimestamp>(&cell)).ms), 8); return;
    case T::kLogical: out[0] = want(std::get_if<bool>(&cell)) ? 0x81 : 0x80; return;
    case T::kBcd: {
      std::string_view text = want(std::get_if<PxDecimal>(&cell)).text;
      const bool negative = text.starts_with('-');
      if (negative) text.remove_prefix(1);
      const std::size_t dot = text.find('.');
      const std::string intPart(text.substr(0, dot));
      std::string frac(dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1));
      const auto places = static_cast<std::size_t>(f.size);
      if (frac.size() > places || intPart.size() + places > 32) Refuse(f, "decimal does not fit");
      frac.append(places - frac.size(), '0');
      const std::string digits = std::string(32 - places - intPart.size(), '0') + intPart + frac;
      if (digits.find_first_not_of("0123456789") != std::string::npos) Refuse(f, "not a decimal");
      out[0] = static_cast<std::uint8_t>((negative ? 0x00 : 0x80) | 0x40 | places);
      for (std::size_t i = 0; i < 32; ++i) {
        const unsigned d = static_cast<unsigned>(digits[i] - '0');
        out[1 + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? d << 4 : d);
      }
      if (negative)
        for (std::size_t i = 1; i < 17; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
      return;
    }
    default: {  // blobs
      const std::string& value = want(std::get_if<std::string>(&cell));
      const std::size_t leader = l.width - 10;
      const bool graphic = l.code == T::kGraphic;
      std::string stored = value;
      if (graphic) {
        std::string prefix("\x01\x00\x00\x01\0\0\0\0", 8);
        PutLe32(prefix, 4, static_cast<std::uint32_t>(value.size()));
        stored = prefix + value;
      }
      std::memcpy(out, value.data(), std::min(leader, value.size()));
      // Small values live in the record alone; a graphic always goes to the
      // .MB, as its in-record layout is not known.
      const std::uint32_t pointer = (!graphic && value.size() <= leader) ? 0 : PutBlob(stored);
      PutLe32(out + leader, pointer);
      PutLe32(out + leader + 4, static_cast<std::uint32_t>(stored.size()));
      out[leader + 8] = 1;
      return;
    }
  }
}

void ParadoxWriter::Add(std::span<const PxCell> cells) {
  if (cells.size() != fields_.size()) throw std::invalid_argument("one cell per field");
  const std::size_t at = records_.size();
  records_.resize(at + recordSize_);
  auto* out = reinterpret_cast<std::uint8_t*>(records_.data() + at);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    Encode(i, cells[i], out);
    out += layout_[i].width;
  }
  ++count_;
}

std::string ParadoxWriter::Header(std::size_t usedBlocks, std::size_t fileBlocks, std::size_t firstBlock,
                                  std::size_t lastBlock) const {
  const int v = options_.versionId;
  const std::size_t n = fields_.size();
  std::string h(headerSize_, '\0');
  PutLe16(h, L::kRecordSize, static_cast<std::uint32_t>(recordSize_));
  PutLe16(h, L::kHeaderSize, static_cast<std::uint32_t>(headerSize_));
  h[L::kFileType] = static_cast<char>(options_.keyed ? L::kKeyedTable : L::kUnkeyedTable);
  h[L::kBlockSizeKB] = static_cast<char>(options_.blockSizeKB);
  PutLe32(h, L::kRecordCount, static_cast<std::uint32_t>(count_));
  PutLe16(h, L::kUsedBlocks, static_cast<std::uint32_t>(usedBlocks));
  PutLe16(h, L::kFileBlocks, static_cast<std::uint32_t>(fileBlocks));
  PutLe16(h, L::kFirstBlock, static_cast<std::uint32_t>(firstBlock));
  PutLe16(h, L::kLastBlock, static_cast<std::uint32_t>(lastBlock));
  PutLe16(h, L::kFieldCount, static_cast<std::uint32_t>(n));
  PutLe16(h, L::kKeyFieldCount, options_.keyed ? static_cast<std::uint32_t>(options_.keyFields) : 0);
  PutLe32(h, L::kOldKey, L::HasExtraFields(v) ? L::kOldKeyOfLaterVersions : key_);
  h[L::kVersionId] = static_cast<char>(v);
  h[L::kSortOrder] = static_cast<char>(options_.collation);
  PutLe16(h, L::kMaxBlocks, static_cast<std::uint32_t>(fileBlocks));
  h[0x3E] = 0x1F;  // what real tables hold here; its meaning is not known
  h[0x3F] = 0x0F;
  PutLe32(h, L::kAutoIncrement, static_cast<std::uint32_t>(maxAutoInc_));
  PutLe16(h, L::kFirstFreeBlock, fileBlocks > usedBlocks ? static_cast<std::uint32_t>(usedBlocks + 1) : 0);
  if (L::HasExtraFields(v)) {
    PutLe16(h, L::kFileVersion, 0x100u + static_cast<unsigned>(v));
    PutLe16(h, L::kFileVersionAgain, 0x100u + static_cast<unsigned>(v));
    PutLe32(h, L::kKey, key_);
    PutLe16(h, L::kNextFieldId, static_cast<std::uint32_t>(n + 1));
    PutLe16(h, L::kCodePage, static_cast<std::uint32_t>(options_.codePage));
  }
  std::size_t pos = L::DescriptorsAt(v);
  for (std::size_t i = 0; i < n; ++i) {
    h[pos++] = static_cast<char>(layout_[i].code);
    h[pos++] = static_cast<char>(layout_[i].code == T::kBcd ? fields_[i].size : static_cast<int>(layout_[i].width));
  }
  pos += L::kTableNamePointerSize + L::kFieldNamePointerSize * n;  // run-time pointers
  const std::size_t nameArea = L::TableNameAreaSize(v);
  h.replace(pos, std::min(options_.tableName.size(), nameArea - 1), options_.tableName.substr(0, nameArea - 1));
  pos += nameArea;
  for (const PxField& f : fields_) {
    h.replace(pos, f.name.size(), f.name);
    pos += f.name.size() + 1;
  }
  if (L::HasExtraFields(v)) {
    for (std::size_t i = 0; i < n; ++i, pos += 2) PutLe16(h, pos, static_cast<std::uint32_t>(i + 1));
    h.replace(pos, options_.sortOrderName.size(), options_.sortOrderName);
    pos += options_.sortOrderName.size() + 1;
    PutLe16(h, L::kUsedHeaderBytes, static_cast<std::uint32_t>(pos));
  }
  return h;
}

ParadoxWriter::Files ParadoxWriter::Build() const {
  const std::size_t fit = (blockSize_ - L::kBlockHeaderSize) / recordSize_;
  const std::size_t perBlock =
      options_.recordsPerBlock > 0 ? std::min(fit, static_cast<std::size_t>(options_.recordsPerBlock)) : fit;
  const std::size_t used = (count_ + perBlock - 1) / perBlock;
  const std::size_t total = used + (used > 0 ? static_cast<std::size_t>(options_.freeBlocks) : 0);
  if (total > 0xFFFF) throw std::invalid_argument("too many blocks");

  // chain[i]: the physical block that holds the i-th group of records.
  std::vector<std::size_t> chain(used);
  for (std::size_t i = 0; i < used; ++i) chain[i] = i + 1;
  if (options_.shuffleChain && used > 2) std::rotate(chain.begin() + 1, chain.end() - 1, chain.end());

  Files out;
  out.db = Header(used, total, used ? chain.front() : 0, used ? chain.back() : 0);
  out.db.resize(headerSize_ + total * blockSize_, '\0');
  const auto fill = [&](std::size_t number, std::size_t next, std::size_t prev, std::size_t first, std::size_t count) {
    const std::size_t at = BlockOffset(number);
    PutLe16(out.db, at + L::kBlockNext, static_cast<std::uint32_t>(next));
    PutLe16(out.db, at + L::kBlockPrevious, static_cast<std::uint32_t>(prev));
    PutLe16(out.db, at + L::kBlockLastRecord, static_cast<std::uint32_t>((count - 1) * recordSize_) & 0xFFFF);
    out.db.replace(at + L::kBlockHeaderSize, count * recordSize_, records_, first * recordSize_, count * recordSize_);
  };
  for (std::size_t i = 0; i < used; ++i) {
    const std::size_t first = i * perBlock;
    fill(chain[i], i + 1 < used ? chain[i + 1] : 0, i > 0 ? chain[i - 1] : 0, first,
         std::min(perBlock, count_ - first));
  }
  // Free blocks keep what looks like records: the reader must not return them.
  for (std::size_t b = used + 1; b <= total; ++b) fill(b, b < total ? b + 1 : 0, 0, 0, std::min(perBlock, count_));
  if (key_ != 0)
    for (std::size_t b = 1; b <= total; ++b)
      bde::EncryptDataBlock(key_, static_cast<std::uint32_t>(b),
                            reinterpret_cast<std::uint8_t*>(out.db.data() + BlockOffset(b)), blockSize_);
  if (hasBlobs_) {
    out.mb = mb_;
    if (key_ != 0) bde::EncryptBlobChunks(key_, reinterpret_cast<std::uint8_t*>(out.mb.data()), out.mb.size());
  }
  return out;
}

void ParadoxWriter::Write(const std::string& nativePath) const {
  const Files files = Build();
  const auto put = [](const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
  };
  put(nativePath, files.db);
  const std::size_t dot = nativePath.find_last_of("./");
  const std::string stem = dot != std::string::npos && nativePath[dot] == '.' ? nativePath.substr(0, dot) : nativePath;
  if (hasBlobs_) put(stem + ".MB", files.mb);
  for (const std::string& extension : options_.indexFiles) {
    // The primary index is file type 1, a secondary one 3 and up.
    std::string h(L::DescriptorsAt(options_.versionId), '\0');
    const bool primary = extension == "PX" || extension == "px";
    h[L::kFileType] = static_cast<char>(primary ? 1 : 3);
    h[L::kVersionId] = static_cast<char>(options_.versionId);
    PutLe16(h, L::kHeaderSize, static_cast<std::uint32_t>(h.size()));
    put(stem + "." + extension, h);
  }
}

}  // namespace kztest
