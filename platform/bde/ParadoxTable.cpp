// The .DB file (doc/paradox_table.md; offsets in ParadoxLayout.h): a header
// (little-endian integers; field descriptors, names) followed by data blocks
// of 1 to 32 KB. Block n lies at headerSize + (n - 1) * blockSize; its 6-byte
// header holds the next and previous block numbers and the offset of its last
// record, then the records follow back to back. The
// records of the table are those of the blocks reached from the header's
// first block along the next links; other blocks are free and hold stale
// records. Field values inside records are big-endian with the sign bit
// flipped so that bytes sort like values; all-zero bytes are NULL.
//
// The .MB file holds blobs in 4 KB-multiple blocks: single-blob blocks
// (type 2) and blocks shared by up to 64 small blobs (type 3). A blob field
// in a record is a leader (the value's first bytes) and a 10-byte
// little-endian pointer: block offset and index, length, modification number.
//
// Every number read from a file is checked before it sizes or places a read,
// so that a damaged file gives an EDBEngineError and never a read out of bounds.
#include "platform/bde/ParadoxTable.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/bde/ByteSource.h"
#include "platform/bde/CodePageChoice.h"
#include "platform/bde/Damage.h"
#include "platform/bde/ParadoxCrypt.h"
#include "platform/bde/ParadoxLayout.h"
#include "platform/bde/ReadRepairs.h"
#include "platform/win/Converter.h"
#include "platform/win/Cp932.h"
#include "platform/win/File.h"
#include "platform/win/Windows.h"

namespace bde {
namespace L = pxlayout;
namespace {

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
std::string_view View(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }
std::string Hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

bool IsBlobType(std::uint8_t type) { return type >= ftype::kMemo && type <= ftype::kGraphic; }
// The codes of a blob value that cannot be read because its bytes are missing
// or damaged (not because of its text).
bool IsBlobDamage(int code) {
  return code == errc::kBlobFileMissing || code == errc::kBlobCorrupt || code == errc::kFileCorrupt;
}

// The record width of a type: fixed, 0 for types whose size byte gives it
// (BCD's size byte gives its decimal places; it is 17 wide), -1 for codes that
// are no type.
int FixedWidth(std::uint8_t type) {
  switch (type) {
    case ftype::kAlpha:
    case ftype::kBytes: return 0;
    case ftype::kLogical: return 1;
    case ftype::kShort: return 2;
    case ftype::kDate:
    case ftype::kLong:
    case ftype::kTime:
    case ftype::kAutoInc: return 4;
    case ftype::kMoney:
    case ftype::kNumber:
    case ftype::kTimestamp: return 8;
    case ftype::kBcd: return 17;
    default: return IsBlobType(type) ? 0 : -1;
  }
}

// Native names are UTF-8; messages are code page 932 (EngineError.h).
std::string MessageName(const std::string& native) { return MessageText(native); }

[[noreturn]] void Fail(int code, const std::string& fileName, const std::string& detail) {
  throw EDBEngineError(code, std::string(EngineText(code)) + ": " + detail + ". Table: " + MessageName(fileName),
                       fileName);
}

// Opens a file for reading; a missing one is reported as a missing table
// only when asked (the .MB is optional). The open never blocks (a FIFO would
// wait for a writer for ever); what is not a regular file is refused before a
// byte is read, and reads of a regular file never block anyway.
std::unique_ptr<ByteSource> OpenFile(const std::string& path, const std::string& tableName) {
  const auto windowsPath = win::WindowsPath(path);
  if (!windowsPath) Fail(errc::kCannotAccessFile, tableName, MessageName(path) + ": not a code page 932 name");
  win::File file(win::CreateFileA(windowsPath->c_str(), win::GENERIC_READ, win::OPEN_EXISTING));
  if (!file.Valid()) {
    const win::DWORD error = win::GetLastError();
    if (error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND)
      Fail(errc::kNoSuchTable, tableName, "no file " + MessageName(path));
    Fail(errc::kCannotAccessFile, tableName, MessageName(path) + ": " + win::SystemErrorMessage(error));
  }
  if (win::GetFileAttributesA(windowsPath->c_str()) & win::FILE_ATTRIBUTE_DIRECTORY)
    Fail(errc::kCannotAccessFile, tableName, MessageName(path) + " is not a file");
  std::int64_t size = 0;
  if (!win::GetFileSizeEx(file.Get(), &size))
    Fail(errc::kCannotAccessFile, tableName, win::SystemErrorMessage(win::GetLastError()));
  return std::make_unique<FileSource>(std::move(file), static_cast<std::uint64_t>(size));
}

// The .MB beside a .DB: same base name, extension in any letter case.
// Native paths are UTF-8 on both systems; the standard library's narrow names
// are the ANSI code page on Windows, so paths pass through its UTF-8 forms.
std::optional<std::string> FindBlobFile(const std::string& dbPath) {
  namespace fs = std::filesystem;
  const auto u8 = [](const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
  };
  const fs::path db(std::u8string(dbPath.begin(), dbPath.end()));
  const std::string stem = u8(db.stem());
  const std::string want = stem + ".mb";
  const auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::error_code ec;
  const fs::path exact = db.parent_path() / fs::path(std::u8string(stem.begin(), stem.end()) + u8".MB");
  if (fs::is_regular_file(exact, ec)) return u8(exact);
  const fs::path dir = db.parent_path().empty() ? fs::path(".") : db.parent_path();
  std::optional<std::string> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = u8(it->path().filename());
    if (lower(name) != lower(want) || !it->is_regular_file(ec)) continue;
    if (!found || u8(it->path()) < *found) found = u8(it->path());
  }
  return found;
}

// --- Text conversion ---------------------------------------------------------

// Converts whole values from one code page to code page 932 (or UTF-8),
// refusing (never replacing) what the target cannot represent. One per thread.
// Code page 932 on either side is the system's own conversion (Windows.h), so
// that the paired single bytes read and a character that would come back as
// another (U+00A5 as "\\") is refused, the same on every system.
class TextConverter {
 public:
  TextConverter(std::uint16_t from, bool utf8)
      : from_(from),
        target_(utf8 ? "UTF-8" : "code page 932"),
        cp932_(from == 932),
        utf8_(utf8),
        toUtf8_("UTF-8", from) {}

  // false when a character cannot be converted; out is then left as it was.
  bool Convert(std::string_view in, std::string& out) {
    failedAt_ = 0;
    auto utf8 = cp932_ ? win::Cp932ToUtf8(in) : toUtf8_.Convert(in, &failedAt_);
    if (!utf8) {
      if (cp932_) failedAt_ = FirstUnconvertible(in, [](std::string_view c) { return win::Cp932ToUtf8(c).has_value(); });
      return false;
    }
    if (utf8_ || cp932_) {
      out = cp932_ && !utf8_ ? std::string(in) : std::move(*utf8);
      return true;
    }
    auto converted = win::Utf8ToCp932(*utf8);
    if (!converted) {
      failedAt_ = FirstUnconvertible(in, [this](std::string_view c) {
        auto u = toUtf8_.Convert(c);
        return u && win::Utf8ToCp932(*u).has_value();
      });
      return false;
    }
    out = std::move(*converted);
    return true;
  }

  // Why the last failed Convert of in failed, naming the character.
  std::string Explain(std::string_view in) {
    std::string out;
    if (Convert(in, out)) return "converted";
    if (!toUcs4_) toUcs4_.emplace("UTF-32LE", from_);
    // The shortest run of bytes at the failure that is one character.
    for (std::size_t n = 1; n <= 4 && failedAt_ + n <= in.size(); ++n) {
      const auto ucs = toUcs4_->Convert(in.substr(failedAt_, n));
      if (!ucs || ucs->size() != 4) continue;
      const auto* u = reinterpret_cast<const unsigned char*>(ucs->data());
      const unsigned cp = u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<unsigned>(u[3]) << 24);
      return "character U+" + Hex(cp, 4) + " at byte " + std::to_string(failedAt_ + 1) + " has no " + target_ + " form";
    }
    return "byte 0x" + Hex(static_cast<unsigned char>(in[failedAt_]), 2) + " at byte " + std::to_string(failedAt_ + 1) +
           " is no character of code page " + CodePageName(from_);
  }

 private:
  // The offset of the first character of in (its shortest run of bytes that
  // is one character of the source) that converts refuses, walking by
  // characters; 0 when each converts alone.
  template <typename Converts>
  std::size_t FirstUnconvertible(std::string_view in, Converts converts) {
    if (!toUcs4_) toUcs4_.emplace("UTF-32LE", from_);
    for (std::size_t i = 0; i < in.size();) {
      std::size_t n = 1;
      while (n < 4 && i + n < in.size()) {
        const auto ucs = toUcs4_->Convert(in.substr(i, n));
        if (ucs && ucs->size() == 4) break;
        ++n;
      }
      if (cp932_) n = win::CharBytes(in, i);
      if (!converts(in.substr(i, n))) return i;
      i += n;
    }
    return 0;
  }

  std::uint16_t from_;
  std::string target_;
  bool cp932_;  // the source is code page 932
  bool utf8_;   // the target is UTF-8
  CodePageConverter toUtf8_;
  std::optional<CodePageConverter> toUcs4_;
  std::size_t failedAt_ = 0;
};

constexpr std::uint32_t kBlobUnit = 4096;  // .MB blocks are multiples of this
// Far above any memo or picture the system stores. A sparse .MB reports its
// full size, so its size alone does not bound what one declared length costs.
constexpr std::uint32_t kMaxBlobLength = 64u << 20;

}  // namespace

// --- The table ---------------------------------------------------------------

struct ParadoxTable::Rep {
  struct BlockRef {
    std::uint32_t number;  // block number in the file
    std::uint32_t count;   // records in it, at least 1
    std::uint64_t first;   // number of the block's first record in file order
    std::uint32_t bytes;   // to read: the block size, less for a block that the file cuts (salvage)
  };
  struct BlockHead {
    std::uint32_t next, prev;
    std::int16_t lastOffset;
    bool zero;  // the raw 6 bytes are zero
  };
  enum class BlobFile { kNone, kOk, kMissing, kDamaged };

  std::string fileName;
  TableInfo info;
  std::unique_ptr<ByteSource> db;
  std::unique_ptr<ByteSource> mb;
  BlobFile blobFile = BlobFile::kNone;
  std::uint32_t key = 0;
  std::uint32_t fileBlocks = 0, firstBlock = 0, lastBlock = 0;  // header fields for the chain walk
  std::vector<BlockRef> blocks;                                 // the chain, blocks without records left out
  bool convertText = false;                                     // text goes through iconv
  bool utf8Text = false;                                        // ... into UTF-8
  std::optional<std::uint16_t> sourcePage;                      // what text is converted from, when known
  std::shared_ptr<ReadRepairs> repairs;                         // where repaired values are counted, if anywhere
  bool salvage = false;           // OpenOptions::salvage
  bool unavailableBlobs = false;  // OpenOptions::unavailableBlobs, or salvage
  DamageLog* damage = nullptr;
  std::uint32_t firstFreeBlock = 0;

  [[noreturn]] void Fail(int code, const std::string& detail) const { bde::Fail(code, fileName, detail); }
  void TakeOptions(const OpenOptions& options) {
    salvage = options.salvage;
    unavailableBlobs = options.unavailableBlobs || options.salvage;
    damage = options.damage;
  }
  // The chain walk that the options ask for.
  void ReadChain() {
    if (salvage)
      SalvageChain();
    else
      WalkChain();
  }
  // A table with a stale link in every block would otherwise list them all.
  void Warn(std::string text) {
    constexpr std::size_t kMax = 100;
    if (info.warnings.size() < kMax)
      info.warnings.push_back(std::move(text));
    else if (info.warnings.size() == kMax)
      info.warnings.push_back("further warnings left out");
  }

  void ReadOrFail(std::uint64_t offset, std::size_t n, std::uint8_t* dst, const char* what,
                  ReadWindow* window = nullptr) const {
    if (window != nullptr && window->Copy(*db, offset, n, dst)) return;
    const ReadResult r = db->ReadAt(offset, n, dst);
    if (r.ok) return;
    if (r.error != 0) Fail(errc::kReadFailure, std::string(what) + ": " + win::SystemErrorMessage(r.error));
    Fail(errc::kFileCorrupt, std::string(what) + " lies beyond the end of the file");
  }

  // The header, step by step: each step checks what it reads and fails
  // with kHeaderCorrupt (kPasswordRequired for the password).
  void ParseHeader(const std::vector<std::string>& passwords, const OpenOptions& options);
  // All but the password check; sets the key.
  // The header's layout; with passwords, checked against an encrypted
  // table's, else only the header is read (ReadLayout).
  void ParseLayout(const std::vector<std::uint8_t>& h, const OpenOptions& options,
                   const std::vector<std::string>* passwords);
  bool passwordChecked = false;
  std::vector<std::uint8_t> ReadHeader() const;
  unsigned ParseFixedFields(const std::vector<std::uint8_t>& h);  // returns the field count
  void ParseFieldDescriptors(const std::vector<std::uint8_t>& h, unsigned fieldCount);
  void ParseFieldNames(const std::vector<std::uint8_t>& h);
  void ParseTextEncoding(const std::vector<std::uint8_t>& h, const OpenOptions& options);
  CodePageChoice ChooseTextCodePage(const std::vector<std::uint8_t>& h, const OpenOptions& options);
  void ParseLanguageDriver(const std::vector<std::uint8_t>& h);
  std::vector<std::string> SampleText(const std::vector<std::uint8_t>& h) const;
  void CheckPassword(const std::vector<std::string>& passwords);
  void WalkChain();
  // The records of a damaged table that can be read (OpenOptions::salvage).
  void SalvageChain();
  // One salvage pass in the current block size; true when the chain did not
  // break and held the header's count. Leaves the count read in blockRecords.
  bool SalvageBlocks();
  // A block size other than the header's under which the chain is whole; the header's when none.
  std::uint32_t WholeChainBlockSize();
  std::uint64_t blockRecords = 0;
  std::uint32_t backLinksWrong = 0;  // in the last pass
  std::uint32_t chainLast = 0;       // the last block of the last pass's chain
  struct Salvage;
  // Reads block n's header (decrypted); the caller has checked that it lies in the file.
  BlockHead ReadBlockHead(std::uint32_t n, std::size_t headBytes, ReadWindow& window) const;
  // The records a block holds by its last record's offset; -1 when that is impossible.
  long RecordsIn(std::int16_t lastOffset) const;
  void Report(DamageFinding finding) const {
    if (damage == nullptr) return;
    finding.path = fileName;
    finding.table = fileName.substr(fileName.find_last_of("/\\") + 1);
    damage->Record(std::move(finding));
  }
  bool HasBlobFields() const {
    return std::any_of(info.fields.begin(), info.fields.end(), [](const FieldInfo& f) { return IsBlobType(f.type); });
  }
  // Takes the .MB (null when there is none) and checks its header.
  void AttachBlobFile(std::unique_ptr<ByteSource> file);
  // Reads [offset, offset + n) of the .MB, decrypting; false when it lies
  // outside the file or cannot be read.
  bool ReadBlob(std::uint64_t offset, std::size_t n, std::string& out) const;
};

void ParadoxTable::Rep::ParseHeader(const std::vector<std::string>& passwords, const OpenOptions& options) {
  const std::vector<std::uint8_t> h = ReadHeader();
  ParseLayout(h, options, &passwords);
  fileBlocks = Le16(&h[L::kFileBlocks]);
  firstBlock = Le16(&h[L::kFirstBlock]);
  lastBlock = Le16(&h[L::kLastBlock]);
  firstFreeBlock = Le16(&h[L::kFirstFreeBlock]);
}

void ParadoxTable::Rep::ParseLayout(const std::vector<std::uint8_t>& h, const OpenOptions& options,
                                    const std::vector<std::string>* passwords) {
  const unsigned fieldCount = ParseFixedFields(h);
  ParseFieldDescriptors(h, fieldCount);
  ParseFieldNames(h);
  key = Le32(&h[L::KeyAt(info.versionId)]);
  info.encrypted = key != 0;
  if (passwords != nullptr) CheckPassword(*passwords);
  passwordChecked = passwords != nullptr;
  ParseTextEncoding(h, options);  // after the password: choosing a code page reads text
}

std::vector<std::uint8_t> ParadoxTable::Rep::ReadHeader() const {
  const std::uint64_t fileSize = db->Size();
  if (fileSize < L::kFixedSize)
    Fail(errc::kHeaderCorrupt, "the file has " + std::to_string(fileSize) + " bytes, too few for a table header");
  // The header size is a u16: no header is longer.
  std::vector<std::uint8_t> h(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 0xFFFF)));
  ReadOrFail(0, h.size(), h.data(), "the header");
  return h;
}

unsigned ParadoxTable::Rep::ParseFixedFields(const std::vector<std::uint8_t>& h) {
  const std::uint64_t fileSize = db->Size();
  TableInfo& t = info;
  t.recordSize = Le16(&h[L::kRecordSize]);
  t.headerSize = Le16(&h[L::kHeaderSize]);
  const unsigned fileType = h[L::kFileType];
  const unsigned blockKB = h[L::kBlockSizeKB];
  t.recordCount = Le32(&h[L::kRecordCount]);
  const unsigned fieldCount = Le16(&h[L::kFieldCount]);
  t.keyFieldCount = Le16(&h[L::kKeyFieldCount]);
  t.versionId = h[L::kVersionId];

  if (t.versionId < L::kFirstVersionId || t.versionId > L::kLastVersionId)
    Fail(errc::kHeaderCorrupt, "file version id " + std::to_string(t.versionId) + " is not one of " +
                                   std::to_string(L::kFirstVersionId) + " to " + std::to_string(L::kLastVersionId));
  if (fileType != L::kKeyedTable && fileType != L::kUnkeyedTable)
    Fail(errc::kHeaderCorrupt, "file type " + std::to_string(fileType) + " is not a table (0 or 2)");
  t.keyed = fileType == L::kKeyedTable;
  if (fileSize < L::DescriptorsAt(t.versionId))
    Fail(errc::kHeaderCorrupt, "the file has " + std::to_string(fileSize) + " bytes, too few for a table header");
  // Salvage reads the header of a file cut inside it, as far as its fields go.
  if (t.headerSize > fileSize && !salvage)
    Fail(errc::kHeaderCorrupt,
         "header size " + std::to_string(t.headerSize) + " exceeds the file size " + std::to_string(fileSize));
  if (blockKB < 1 || blockKB > L::kMaxBlockSizeKB)
    Fail(errc::kHeaderCorrupt, "block size " + std::to_string(blockKB) + " KB is not 1 to 32 KB");
  t.blockSize = blockKB * 1024;
  if (t.recordSize == 0) Fail(errc::kHeaderCorrupt, "record size is 0");
  if (fieldCount == 0) Fail(errc::kHeaderCorrupt, "the table has no fields");
  if (t.keyFieldCount > fieldCount)
    Fail(errc::kHeaderCorrupt, std::to_string(t.keyFieldCount) + " key fields of " + std::to_string(fieldCount));
  if (L::FieldNamesAt(t.versionId, fieldCount) > std::min<std::size_t>(t.headerSize, h.size()))
    Fail(errc::kHeaderCorrupt,
         std::to_string(fieldCount) + " fields do not fit in a header of " + std::to_string(t.headerSize) + " bytes");
  return fieldCount;
}

void ParadoxTable::Rep::ParseFieldDescriptors(const std::vector<std::uint8_t>& h, unsigned fieldCount) {
  TableInfo& t = info;
  const std::size_t d = L::DescriptorsAt(t.versionId);
  std::size_t offset = 0;
  t.fields.resize(fieldCount);
  for (unsigned i = 0; i < fieldCount; ++i) {
    FieldInfo& f = t.fields[i];
    f.type = h[d + L::kDescriptorSize * i];
    f.sizeByte = h[d + L::kDescriptorSize * i + 1];
    const unsigned size = f.sizeByte;
    const int fixed = FixedWidth(f.type);
    const std::string which = "field " + std::to_string(i + 1) + " (type 0x" + Hex(f.type, 2) + ")";
    unsigned width = size;
    if (fixed < 0) {
      // An unknown type still has its width in the size byte.
      if (size == 0) Fail(errc::kHeaderCorrupt, which + " has an unknown type and no size");
      Warn(which + " has an unknown type; its values are left undecoded");
    } else if (f.type == ftype::kBcd) {
      if (size > 32) Fail(errc::kHeaderCorrupt, which + " has " + std::to_string(size) + " decimal places");
      width = 17;
    } else if (IsBlobType(f.type)) {
      if (size < 10) Fail(errc::kHeaderCorrupt, which + " has size " + std::to_string(size) + ", below 10");
    } else if (fixed == 0) {
      if (size == 0) Fail(errc::kHeaderCorrupt, which + " has size 0");
    } else if (size != static_cast<unsigned>(fixed)) {
      Fail(errc::kHeaderCorrupt, which + " has size " + std::to_string(size) + ", not " + std::to_string(fixed));
    }
    f.width = static_cast<std::uint16_t>(width);
    // Offsets beyond a record only occur in headers rejected just below.
    f.offset = static_cast<std::uint16_t>(std::min<std::size_t>(offset, 0xFFFF));
    offset += width;
  }
  if (offset != t.recordSize)
    Fail(errc::kHeaderCorrupt, "record size " + std::to_string(t.recordSize) +
                                   " differs from the sum of the field widths, " + std::to_string(offset));
  if (t.recordSize + L::kBlockHeaderSize > t.blockSize)
    Fail(errc::kHeaderCorrupt, "records of " + std::to_string(t.recordSize) + " bytes do not fit in " +
                                   std::to_string(t.blockSize) + "-byte blocks");
}

void ParadoxTable::Rep::ParseFieldNames(const std::vector<std::uint8_t>& h) {
  TableInfo& t = info;
  std::size_t pos = L::FieldNamesAt(t.versionId, t.fields.size());
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    const std::uint8_t* start = h.data() + pos;
    const void* zero = std::memchr(start, 0, std::min<std::size_t>(t.headerSize, h.size()) - pos);
    if (zero == nullptr)
      Fail(errc::kHeaderCorrupt, "the name of field " + std::to_string(i + 1) + " runs past the header");
    const std::size_t len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - start);
    t.fields[i].storedName.assign(reinterpret_cast<const char*>(start), len);
    pos += len + 1;
  }
}

void ParadoxTable::Rep::ParseTextEncoding(const std::vector<std::uint8_t>& h, const OpenOptions& options) {
  TableInfo& t = info;
  assert(options.codePage >= -1 && options.codePage <= 0xFFFF);
  t.codePage = L::HasExtraFields(t.versionId) ? Le16(&h[L::kCodePage]) : 0;
  ParseLanguageDriver(h);
  t.codePageChoice = ChooseTextCodePage(h, options);
  t.textCodePage = t.codePageChoice.codePage;
  utf8Text = options.utf8Text;
  repairs = options.repairs;
  if (repairs) repairs->NoteCodePage(fileName, t.codePageChoice);
  const bool convertNames = utf8Text || (!options.storedText && t.textCodePage != 0 && t.textCodePage != 932);
  convertText = convertNames && !options.storedText;
  if (convertNames) {
    // Tables without a code page hold the system's own text.
    const unsigned from = t.textCodePage != 0 ? t.textCodePage : 932;
    if (CodePageConverter("UTF-8", static_cast<std::uint16_t>(from)).Valid())
      sourcePage = static_cast<std::uint16_t>(from);
    else
      Warn("code page " + std::to_string(from) + " is not known to iconv");
  }
  std::optional<TextConverter> names;
  if (convertNames && sourcePage) names.emplace(*sourcePage, utf8Text);
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    FieldInfo& f = t.fields[i];
    std::string converted;
    if (!convertNames || IsAscii(f.storedName)) {
      f.name = f.storedName;
    } else if (names && names->Convert(f.storedName, converted)) {
      f.name = converted;
    } else {
      Warn("the name of field " + std::to_string(i + 1) + " cannot be represented in " +
           (utf8Text ? "UTF-8" : "code page 932"));
    }
  }
}

// --- Choosing the code page --------------------------------------------------

void ParadoxTable::Rep::ParseLanguageDriver(const std::vector<std::uint8_t>& h) {
  TableInfo& t = info;
  t.collation = h[L::kSortOrder];
  if (!L::HasExtraFields(t.versionId)) return;
  // The sort order name follows the field names and the field numbers; it is
  // read only where it fits in the header.
  std::size_t pos = L::FieldNamesAt(t.versionId, t.fields.size());
  for (const FieldInfo& f : t.fields) pos += f.storedName.size() + 1;
  pos += 2 * t.fields.size();
  std::string name;
  for (; pos < t.headerSize && h[pos] != 0 && name.size() < 32; ++pos) {
    if (h[pos] < 0x20 || h[pos] >= 0x7F) return;
    name += static_cast<char>(h[pos]);
  }
  if (pos < t.headerSize && h[pos] == 0) t.sortOrderName = std::move(name);
}

CodePageChoice ParadoxTable::Rep::ChooseTextCodePage(const std::vector<std::uint8_t>& h, const OpenOptions& options) {
  const TableInfo& t = info;
  const int option = OptionCodePage(options, fileName);
  if (!options.chooseCodePage) {
    if (option >= 0) return {static_cast<std::uint16_t>(option), CodePageReason::kOption, 0, true};
    return {t.codePage, t.codePage != 0 ? CodePageReason::kHeader : CodePageReason::kDefault, 0, true};
  }
  CodePageEvidence e;
  e.headerCodePage = t.codePage;
  e.collation = t.collation;
  e.sortOrderName = t.sortOrderName;
  e.option = option;
  for (const FieldInfo& f : t.fields)
    if (!IsAscii(f.storedName)) e.texts.push_back(f.storedName);
  std::vector<std::string> sample = SampleText(h);
  std::move(sample.begin(), sample.end(), std::back_inserter(e.texts));
  return ChooseCodePage(e);
}

// Alpha values that are not plain ASCII, from the records along the block
// chain, up to kSampleLimit bytes. A sample, not a check: a damaged chain
// ends it quietly (the walk at open reports it), and at most kSampleRead
// bytes of blocks are read, so that a big table of ASCII costs little.
std::vector<std::string> ParadoxTable::Rep::SampleText(const std::vector<std::uint8_t>& h) const {
  constexpr std::uint64_t kSampleRead = 1024 * 1024;
  const TableInfo& t = info;
  std::vector<std::string> out;
  // The records of an encrypted table are read only with its password.
  if (t.encrypted && !passwordChecked) return out;
  if (std::none_of(t.fields.begin(), t.fields.end(), [](const FieldInfo& f) { return f.type == ftype::kAlpha; }))
    return out;
  const std::uint64_t physical = (db->Size() - t.headerSize) / t.blockSize;
  std::vector<bool> visited(static_cast<std::size_t>(std::min<std::uint64_t>(physical, 0xFFFF)) + 1);
  std::vector<std::uint8_t> block(t.blockSize);
  std::size_t taken = 0;
  std::uint64_t read = 0;
  for (std::uint32_t n = Le16(&h[L::kFirstBlock]); n != 0 && n <= physical && !visited[n] && taken < kSampleLimit &&
                                                   read < kSampleRead;
       read += t.blockSize) {
    visited[n] = true;
    if (!db->ReadAt(t.headerSize + std::uint64_t{n - 1} * t.blockSize, block.size(), block.data()).ok) break;
    if (t.encrypted) DecryptDataBlock(key, n, block.data(), block.size());
    n = Le16(&block[L::kBlockNext]);
    const auto lastOffset = static_cast<std::int16_t>(Le16(&block[L::kBlockLastRecord]));
    if (lastOffset < 0 || L::kBlockHeaderSize + lastOffset + t.recordSize > t.blockSize) continue;
    const std::size_t records = static_cast<std::size_t>(lastOffset) / t.recordSize + 1;
    for (std::size_t r = 0; r < records && taken < kSampleLimit; ++r) {
      const std::uint8_t* record = block.data() + L::kBlockHeaderSize + r * t.recordSize;
      for (const FieldInfo& f : t.fields) {
        if (f.type != ftype::kAlpha) continue;
        const std::uint8_t* p = record + f.offset;
        const void* zero = std::memchr(p, 0, f.width);
        const std::size_t len = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p) : f.width;
        const std::string_view v = View(p, std::min(len, kSampleLimit - taken));
        if (v.empty() || IsAscii(v)) continue;
        out.emplace_back(v);
        taken += v.size();
      }
    }
  }
  return out;
}

void ParadoxTable::Rep::CheckPassword(const std::vector<std::string>& passwords) {
  if (!info.encrypted) return;
  const bool match =
      std::any_of(passwords.begin(), passwords.end(), [&](const std::string& p) { return PasswordChecksum(p) == key; });
  if (!match)
    Fail(errc::kPasswordRequired, passwords.empty() ? "the table is encrypted and no password was given"
                                                    : "the table is encrypted and no password given is its password");
}

ParadoxTable::Rep::BlockHead ParadoxTable::Rep::ReadBlockHead(std::uint32_t n, std::size_t headBytes,
                                                              ReadWindow& window) const {
  std::uint8_t head[256];
  assert(headBytes <= sizeof head);
  const std::string which = "block " + std::to_string(n);
  ReadOrFail(info.headerSize + std::uint64_t{n - 1} * info.blockSize, headBytes, head, which.c_str(), &window);
  const bool zero = AllZero(head, L::kBlockHeaderSize);
  // The first 256-byte chunk holds the block header and decrypts alone.
  if (info.encrypted) DecryptDataBlock(key, n, head, headBytes);
  return {Le16(&head[L::kBlockNext]), Le16(&head[L::kBlockPrevious]),
          static_cast<std::int16_t>(Le16(&head[L::kBlockLastRecord])), zero};
}

long ParadoxTable::Rep::RecordsIn(std::int16_t lastOffset) const {
  if (lastOffset < 0) return 0;
  if (lastOffset % info.recordSize != 0 || L::kBlockHeaderSize + lastOffset + info.recordSize > info.blockSize)
    return -1;
  return lastOffset / info.recordSize + 1;
}

void ParadoxTable::Rep::WalkChain() {
  const TableInfo& t = info;
  const std::uint64_t physical = (db->Size() - t.headerSize) / t.blockSize;
  if (firstBlock > physical)
    Fail(errc::kHeaderCorrupt, "first block " + std::to_string(firstBlock) + " lies beyond the file's " +
                                   std::to_string(physical) + " blocks");

  // Block numbers are 16-bit, so no chain is longer than 65535 blocks.
  std::vector<bool> visited(static_cast<std::size_t>(std::min<std::uint64_t>(physical, 0xFFFF)) + 1);
  blocks.reserve(visited.size());
  ReadWindow window;
  std::uint64_t total = 0;
  std::uint32_t prevExpected = 0, last = 0;
  for (std::uint32_t n = firstBlock; n != 0;) {
    const std::string which = "block " + std::to_string(n);
    if (n > physical)
      Fail(errc::kFileCorrupt,
           "the link to " + which + " points beyond the file's " + std::to_string(physical) + " blocks");
    if (visited[n]) Fail(errc::kFileCorrupt, "the block chain returns to " + which + " (a cycle)");
    visited[n] = true;
    const BlockHead head = ReadBlockHead(n, info.encrypted ? 256 : L::kBlockHeaderSize, window);
    if (head.prev != prevExpected)
      Warn(which + " links back to block " + std::to_string(head.prev) + ", not " + std::to_string(prevExpected));
    if (n > fileBlocks) Warn(which + " lies beyond the header's block count " + std::to_string(fileBlocks));
    const long count = RecordsIn(head.lastOffset);
    if (count < 0)
      Fail(errc::kFileCorrupt, which + " claims its last record at offset " + std::to_string(head.lastOffset) +
                                   " for records of " + std::to_string(t.recordSize) + " bytes");
    if (count > 0) {
      blocks.push_back({n, static_cast<std::uint32_t>(count), total, t.blockSize});
      total += static_cast<std::uint64_t>(count);
    }
    prevExpected = n;
    last = n;
    n = head.next;
  }
  if (total != t.recordCount)
    Fail(errc::kHeaderCorrupt, "the header counts " + std::to_string(t.recordCount) +
                                   " records but the block chain holds " + std::to_string(total));
  if (last != lastBlock)
    Warn("the chain ends at block " + std::to_string(last) + ", the header says " + std::to_string(lastBlock));
}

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

bool ParadoxTable::Rep::ReadBlob(std::uint64_t offset, std::size_t n, std::string& out) const {
  const std::uint64_t size = mb->Size();
  if (offset > size || n > size - offset) return false;
  if (!info.encrypted) {
    out.resize(n);
    return mb->ReadAt(offset, n, reinterpret_cast<std::uint8_t*>(out.data())).ok;
  }
  // Encrypted: whole 256-byte chunks are read and decrypted.
  const std::uint64_t begin = offset & ~std::uint64_t{255};
  const std::uint64_t end = (offset + n + 255) & ~std::uint64_t{255};
  if (end > size) return false;
  out.resize(static_cast<std::size_t>(end - begin));
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  if (!mb->ReadAt(begin, out.size(), bytes).ok) return false;
  DecryptBlobChunks(key, bytes, out.size());
  out.erase(0, static_cast<std::size_t>(offset - begin));
  out.resize(n);
  return true;
}

void ParadoxTable::Rep::AttachBlobFile(std::unique_ptr<ByteSource> file) {
  mb = std::move(file);
  DamageFinding finding;
  if (!mb) {
    blobFile = BlobFile::kMissing;
    Warn("the blob file is missing");
    finding.kind = DamageKind::kBlobFileMissing;
    finding.detail = "the blob file is missing: values held in it are unavailable";
    if (unavailableBlobs) Report(std::move(finding));
    return;
  }
  std::string head;
  if (ReadBlob(0, 3, head) && head[0] == 0 && Le16(reinterpret_cast<const std::uint8_t*>(head.data()) + 1) == 1) {
    blobFile = BlobFile::kOk;
    return;
  }
  blobFile = BlobFile::kDamaged;
  Warn("the blob file does not begin with a blob file header");
  finding.kind = DamageKind::kBlobFileHeader;
  finding.detail = "the blob file does not begin with a blob file header; each value is read if its block holds it";
  if (unavailableBlobs) Report(std::move(finding));
}

ParadoxTable::ParadoxTable(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
ParadoxTable::~ParadoxTable() = default;

std::unique_ptr<ParadoxTable> ParadoxTable::Open(const std::string& nativePath,
                                                 const std::vector<std::string>& passwords,
                                                 const OpenOptions& options) {
  auto rep = std::make_unique<Rep>();
  rep->fileName = nativePath;
  rep->db = OpenFile(nativePath, nativePath);
  rep->TakeOptions(options);
  rep->ParseHeader(passwords, options);
  rep->ReadChain();
  if (rep->HasBlobFields()) {
    std::unique_ptr<ByteSource> mb;
    if (const std::optional<std::string> mbPath = FindBlobFile(nativePath)) {
      try {
        mb = OpenFile(*mbPath, nativePath);
      } catch (const EDBEngineError& e) {
        rep->Warn(std::string("the blob file cannot be opened: ") + e.what());
      }
    }
    rep->AttachBlobFile(std::move(mb));
  }
  return std::unique_ptr<ParadoxTable>(new ParadoxTable(std::move(rep)));
}

TableInfo ParadoxTable::ReadInfo(const std::string& nativePath, const std::vector<std::string>& passwords,
                                 const OpenOptions& options) {
  Rep rep;
  rep.fileName = nativePath;
  rep.db = OpenFile(nativePath, nativePath);
  rep.TakeOptions(options);
  rep.ParseHeader(passwords, options);
  return std::move(rep.info);
}

TableInfo ParadoxTable::ReadLayout(const std::string& nativePath, const OpenOptions& options) {
  Rep rep;
  rep.fileName = nativePath;
  rep.db = OpenFile(nativePath, nativePath);
  rep.ParseLayout(rep.ReadHeader(), options, nullptr);
  return std::move(rep.info);
}

std::unique_ptr<ParadoxTable> ParadoxTable::OpenBuffer(const std::string& name, std::string_view db,
                                                       std::optional<std::string_view> mb,
                                                       const std::vector<std::string>& passwords,
                                                       const OpenOptions& options) {
  auto rep = std::make_unique<Rep>();
  rep->fileName = name;
  rep->db = std::make_unique<MemorySource>(db);
  rep->TakeOptions(options);
  rep->ParseHeader(passwords, options);
  rep->ReadChain();
  if (rep->HasBlobFields()) rep->AttachBlobFile(mb ? std::make_unique<MemorySource>(*mb) : nullptr);
  return std::unique_ptr<ParadoxTable>(new ParadoxTable(std::move(rep)));
}

const TableInfo& ParadoxTable::Info() const { return rep_->info; }
const std::string& ParadoxTable::FileName() const { return rep_->fileName; }

int ParadoxTable::FieldIndex(std::string_view name) const {
  const auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  for (std::size_t i = 0; i < rep_->info.fields.size(); ++i) {
    const std::optional<std::string>& field = rep_->info.fields[i].name;
    if (!field || field->size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      const auto a = static_cast<unsigned char>(name[k]);
      const auto b = static_cast<unsigned char>((*field)[k]);
      if (win::CharBytes(name, k) == 2) {
        // A double-byte character matches exactly; its second byte may look like a letter.
        same = a == b && name[k + 1] == (*field)[k + 1];
        ++k;
      } else {
        same = fold(a) == fold(b);
      }
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

// --- Cursor ------------------------------------------------------------------

struct Cursor::State {
  enum class Where { kBefore, kOn, kAfter };

  const ParadoxTable::Rep* t = nullptr;
  Where where = Where::kBefore;
  std::size_t blockIndex = 0;  // into t->blocks, when a block is loaded
  bool loaded = false;
  std::uint32_t recordInBlock = 0;
  const std::uint8_t* record = nullptr;
  std::vector<std::uint8_t> block;
  ReadWindow window;
  const std::uint8_t* data = nullptr;  // the loaded block: in block, or in window
  std::vector<std::string> blob;       // per field: blob bytes read from the .MB
  std::vector<std::string> text;       // per field: converted text, decimals
  std::unique_ptr<TextConverter> converter;
  std::vector<std::uint64_t> noted;  // per field: 1 + the last record whose unavailable value was reported

  void Load(std::size_t index);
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

void Cursor::State::Load(std::size_t index) {
  const auto& ref = t->blocks[index];
  loaded = false;
  const std::uint64_t offset = t->info.headerSize + std::uint64_t{ref.number - 1} * t->info.blockSize;
  // A plain block is read where the window holds it; one to decrypt, or one
  // the window cannot give, is copied.
  data = t->info.encrypted ? nullptr : window.View(*t->db, offset, ref.bytes);
  if (data == nullptr) {
    t->ReadOrFail(offset, ref.bytes, block.data(), ("block " + std::to_string(ref.number)).c_str(), &window);
    if (t->info.encrypted) DecryptDataBlock(t->key, ref.number, block.data(), ref.bytes);
    data = block.data();
  }
  // The record count is the one checked at open: a block rewritten since by
  // another process is read as far as the open saw it, never beyond the block.
  blockIndex = index;
  loaded = true;
}

bool Cursor::Next() {
  State& s = *s_;
  if (s.where == State::Where::kAfter) return false;
  if (s.where == State::Where::kOn && s.recordInBlock + 1 < s.t->blocks[s.blockIndex].count) {
    ++s.recordInBlock;
    s.record += s.t->info.recordSize;
    return true;
  }
  const std::size_t index = s.where == State::Where::kBefore ? 0 : s.blockIndex + 1;
  if (index >= s.t->blocks.size()) {
    s.where = State::Where::kAfter;
    return false;
  }
  s.Load(index);
  s.recordInBlock = 0;
  s.record = s.data + L::kBlockHeaderSize;
  s.where = State::Where::kOn;
  return true;
}

bool Cursor::Seek(std::uint64_t n) {
  State& s = *s_;
  const auto& blocks = s.t->blocks;
  if (n >= s.t->info.recordCount || blocks.empty()) {
    s.where = State::Where::kAfter;
    return false;
  }
  const auto it = std::upper_bound(blocks.begin(), blocks.end(), n,
                                   [](std::uint64_t v, const ParadoxTable::Rep::BlockRef& b) { return v < b.first; });
  const auto index = static_cast<std::size_t>(it - blocks.begin()) - 1;
  if (!s.loaded || s.blockIndex != index) s.Load(index);
  s.recordInBlock = static_cast<std::uint32_t>(n - blocks[index].first);
  s.record = s.data + L::kBlockHeaderSize + std::size_t{s.recordInBlock} * s.t->info.recordSize;
  s.where = State::Where::kOn;
  return true;
}

std::uint64_t Cursor::Position() const {
  assert(s_->where == State::Where::kOn);
  return s_->t->blocks[s_->blockIndex].first + s_->recordInBlock;
}

std::string_view Cursor::Stored(std::size_t field) const {
  assert(s_->where == State::Where::kOn && field < s_->t->info.fields.size());
  const FieldInfo& f = s_->t->info.fields[field];
  return View(s_->record + f.offset, f.width);
}

std::size_t Cursor::Width(std::size_t field) const { return s_->t->info.fields[field].width; }

std::string_view Cursor::Run() const {
  assert(s_->where == State::Where::kOn);
  const std::size_t left = s_->t->blocks[s_->blockIndex].count - s_->recordInBlock;
  return View(s_->record, left * s_->t->info.recordSize);
}

void Cursor::Advance(std::size_t n) {
  assert(s_->where == State::Where::kOn && s_->recordInBlock + n < s_->t->blocks[s_->blockIndex].count);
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
  detail +=
      " in field " + f.name.value_or("#" + std::to_string(field + 1)) + " of record " + std::to_string(Position() + 1);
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
    t->repairs->CountZeroedDigits(t->fileName, field, f.name.value_or(std::string()),
                                  t->blocks[blockIndex].first + recordInBlock, t->info.recordCount);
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
  const std::uint64_t row = t->blocks[blockIndex].first + recordInBlock;
  if (t->damage == nullptr || noted[field] == row + 1) return;
  noted[field] = row + 1;
  DamageFinding finding;
  finding.kind = DamageKind::kUnavailableValue;
  finding.block = t->blocks[blockIndex].number;
  finding.offset = Le32(p + f.width - 10) & 0xFFFFFF00u;
  finding.detail = v.UnreadableReason();
  finding.row = row;
  finding.column = f.name.value_or("#" + std::to_string(field + 1));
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
