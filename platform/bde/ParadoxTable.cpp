// Opening a table: its header (fields, names, code page, password), the walk
// of its block chain and the checks that a reader following it makes, and its
// blob file.
//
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
#include <cassert>
#include <cstring>
#include <utility>

#include "platform/bde/ByteSource.h"
#include "platform/bde/CodePageChoice.h"
#include "platform/bde/Damage.h"
#include "platform/bde/ParadoxCrypt.h"
#include "platform/bde/ParadoxLayout.h"
#include "platform/bde/ParadoxTableRep.h"
#include "platform/bde/ReadRepairs.h"
#include "platform/bde/TableFiles.h"
#include "platform/win/Cp932.h"
#include "platform/win/File.h"
#include "platform/win/Windows.h"

namespace bde {
namespace L = pxlayout;
using namespace detail;
namespace {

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

}  // namespace

// --- The table ---------------------------------------------------------------

void ParadoxTable::Rep::ParseHeader(const std::vector<std::string>& passwords, const OpenOptions& options) {
  const std::vector<std::uint8_t> h = ReadHeader();
  ParseLayout(h, options, &passwords);
  fileBlocks = Le16(&h[L::kFileBlocks]);
  firstBlock = Le16(&h[L::kFirstBlock]);
  lastBlock = Le16(&h[L::kLastBlock]);
  firstFreeBlock = Le16(&h[L::kFirstFreeBlock]);
  const std::uint64_t size = db->Size();
  physicalBlocks = size > info.headerSize ? (size - info.headerSize) / info.blockSize : 0;
}

void ParadoxTable::Rep::ParseLayout(const std::vector<std::uint8_t>& h, const OpenOptions& options,
                                    const std::vector<std::string>* passwords) {
  const unsigned fieldCount = ParseFixedFields(h);
  ParseFieldDescriptors(h, fieldCount);
  ParseFieldNames(h);
  key = Le32(&h[L::KeyAt(info.versionId)]);
  info.encrypted = key != 0;
  if (passwords != nullptr) CheckPassword(*passwords);
  headerOnly = passwords == nullptr;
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
  // read only where it fits in the header, and in the file (salvage reads a
  // header that the file cuts).
  std::size_t pos = L::FieldNamesAt(t.versionId, t.fields.size());
  for (const FieldInfo& f : t.fields) pos += f.storedName.size() + 1;
  pos += 2 * t.fields.size();
  const std::size_t end = std::min<std::size_t>(t.headerSize, h.size());
  std::string name;
  for (; pos < end && h[pos] != 0 && name.size() < 32; ++pos) {
    if (h[pos] < 0x20 || h[pos] >= 0x7F) return;
    name += static_cast<char>(h[pos]);
  }
  if (pos < end && h[pos] == 0) t.sortOrderName = std::move(name);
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
// ends it quietly (the walk at open, or the reader, reports it), and at most kSampleRead
// bytes of blocks are read, so that a big table of ASCII costs little.
std::vector<std::string> ParadoxTable::Rep::SampleText(const std::vector<std::uint8_t>& h) const {
  constexpr std::uint64_t kSampleRead = 1024 * 1024;
  const TableInfo& t = info;
  std::vector<std::string> out;
  // ReadLayout reads the header alone (an encrypted table's records only
  // with its password).
  if (headerOnly) return out;
  if (std::none_of(t.fields.begin(), t.fields.end(), [](const FieldInfo& f) { return f.type == ftype::kAlpha; }))
    return out;
  const std::uint64_t physical = (db->Size() - t.headerSize) / t.blockSize;
  std::vector<bool> visited(static_cast<std::size_t>(std::min<std::uint64_t>(physical, 0xFFFF)) + 1);
  std::vector<std::uint8_t> block(t.blockSize);
  std::size_t taken = 0;
  std::uint64_t read = 0;
  for (std::uint32_t n = Le16(&h[L::kFirstBlock]);
       n != 0 && n <= physical && !visited[n] && taken < kSampleLimit && read < kSampleRead; read += t.blockSize) {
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

void ParadoxTable::Rep::CheckFirstBlock() const {
  if (firstBlock > physicalBlocks)
    Fail(errc::kHeaderCorrupt, "first block " + std::to_string(firstBlock) + " lies beyond the file's " +
                                   std::to_string(physicalBlocks) + " blocks");
}

ParadoxTable::Rep::ChainFollow ParadoxTable::Rep::StartChain() const {
  ChainFollow f;
  // Block numbers are 16-bit, so no chain is longer than 65535 blocks.
  f.visited.resize(static_cast<std::size_t>(std::min<std::uint64_t>(physicalBlocks, 0xFFFF)) + 1);
  f.next = firstBlock;
  return f;
}

void ParadoxTable::Rep::FailEnter(const ChainFollow& f) const {
  const std::uint32_t n = f.next;
  if (n > physicalBlocks)
    Fail(errc::kFileCorrupt, "the link to block " + std::to_string(n) + " points beyond the file's " +
                                 std::to_string(physicalBlocks) + " blocks");
  Fail(errc::kFileCorrupt, "the block chain returns to block " + std::to_string(n) + " (a cycle)");
}

void ParadoxTable::Rep::FailTake(std::uint32_t n, const BlockHead& head) const {
  Fail(errc::kFileCorrupt, "block " + std::to_string(n) + " claims its last record at offset " +
                               std::to_string(head.lastOffset) + " for records of " + std::to_string(info.recordSize) +
                               " bytes");
}

void ParadoxTable::Rep::CheckRest(ChainFollow& f, ReadWindow& window) const {
  while (f.next != 0) {
    const std::uint32_t n = EnterBlock(f);
    TakeBlock(f, n, ReadBlockHead(n, info.encrypted ? 256 : L::kBlockHeaderSize, window));
  }
  CheckCount(f);
}

void ParadoxTable::Rep::CheckCount(const ChainFollow& f) const {
  if (f.total != info.recordCount)
    Fail(errc::kHeaderCorrupt, "the header counts " + std::to_string(info.recordCount) +
                                   " records but the block chain holds " + std::to_string(f.total));
}

std::vector<ParadoxTable::Rep::BlockRef> ParadoxTable::Rep::Walk(std::vector<std::string>* warnings) const {
  const auto warn = [warnings](std::string text) {
    if (warnings != nullptr) warnings->push_back(std::move(text));
  };
  CheckFirstBlock();
  ChainFollow f = StartChain();
  std::vector<BlockRef> out;
  out.reserve(f.visited.size());
  ReadWindow window;
  while (f.next != 0) {
    const std::uint32_t n = EnterBlock(f);
    const BlockHead head = ReadBlockHead(n, info.encrypted ? 256 : L::kBlockHeaderSize, window);
    const std::string which = "block " + std::to_string(n);
    if (head.prev != f.previous)
      warn(which + " links back to block " + std::to_string(head.prev) + ", not " + std::to_string(f.previous));
    if (n > fileBlocks) warn(which + " lies beyond the header's block count " + std::to_string(fileBlocks));
    const std::uint64_t first = f.total;
    const std::uint32_t count = TakeBlock(f, n, head);
    if (count > 0) out.push_back({n, count, first, info.blockSize});
  }
  CheckCount(f);
  if (f.previous != lastBlock)
    warn("the chain ends at block " + std::to_string(f.previous) + ", the header says " + std::to_string(lastBlock));
  return out;
}

void ParadoxTable::Rep::WalkChain() {
  std::vector<std::string> warnings;
  blocks = Walk(&warnings);
  for (std::string& w : warnings) Warn(std::move(w));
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
                                                 const std::vector<std::string>& passwords, const OpenOptions& options,
                                                 Chain chain) {
  auto rep = std::make_unique<Rep>();
  rep->fileName = nativePath;
  rep->db = OpenFile(nativePath, nativePath);
  rep->TakeOptions(options);
  rep->ParseHeader(passwords, options);
  rep->ReadChain(chain == Chain::kWalkAtOpen);
  if (rep->HasBlobFields()) {
    std::unique_ptr<ByteSource> mb;
    if (const std::optional<std::string> mbPath = FindCompanionFile(nativePath, "MB")) {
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
                                                       const OpenOptions& options, Chain chain) {
  auto rep = std::make_unique<Rep>();
  rep->fileName = name;
  rep->db = std::make_unique<MemorySource>(db);
  rep->TakeOptions(options);
  rep->ParseHeader(passwords, options);
  rep->ReadChain(chain == Chain::kWalkAtOpen);
  if (rep->HasBlobFields()) rep->AttachBlobFile(mb ? std::make_unique<MemorySource>(*mb) : nullptr);
  return std::unique_ptr<ParadoxTable>(new ParadoxTable(std::move(rep)));
}

const TableInfo& ParadoxTable::Info() const { return rep_->info; }
const std::string& ParadoxTable::FileName() const { return rep_->fileName; }
bool ParadoxTable::TextAsStored() const { return !rep_->convertText; }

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

}  // namespace bde
