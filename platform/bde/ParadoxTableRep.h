// What the table reader's files share, inside the reader only: the table's
// state (ParadoxTable.cpp opens it, ParadoxSalvage.cpp salvages a damaged
// one, ParadoxCursor.cpp reads its records) and the helpers all three use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bde/ByteSource.h"
#include "platform/bde/CodePageChoice.h"
#include "platform/bde/Damage.h"
#include "platform/bde/EngineError.h"
#include "platform/bde/ParadoxLayout.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/bde/ReadRepairs.h"
#include "platform/win/Cp932.h"
#include "platform/win/Windows.h"

namespace bde {
namespace detail {

inline std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}
inline bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
inline std::string_view View(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }
inline std::string Hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

inline bool IsBlobType(std::uint8_t type) { return type >= ftype::kMemo && type <= ftype::kGraphic; }

// Native names are UTF-8; messages are code page 932 (EngineError.h).
inline std::string MessageName(const std::string& native) { return MessageText(native); }

[[noreturn]] inline void Fail(int code, const std::string& fileName, const std::string& detail) {
  throw EDBEngineError(code, std::string(EngineText(code)) + ": " + detail + ". Table: " + MessageName(fileName),
                       fileName);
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
      if (cp932_)
        failedAt_ = FirstUnconvertible(in, [](std::string_view c) { return win::Cp932ToUtf8(c).has_value(); });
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

}  // namespace detail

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
  std::uint64_t physicalBlocks = 0;                             // whole blocks in the file
  std::vector<BlockRef> blocks;                                 // the chain, blocks without records left out
  bool chainWalked = false;                                     // blocks holds the chain (else cursors follow it)
  bool convertText = false;                                     // text goes through iconv
  bool utf8Text = false;                                        // ... into UTF-8
  std::optional<std::uint16_t> sourcePage;                      // what text is converted from, when known
  std::shared_ptr<ReadRepairs> repairs;                         // where repaired values are counted, if anywhere
  bool salvage = false;                                         // OpenOptions::salvage
  bool unavailableBlobs = false;                                // OpenOptions::unavailableBlobs, or salvage
  DamageLog* damage = nullptr;
  std::uint32_t firstFreeBlock = 0;

  [[noreturn]] void Fail(int code, const std::string& detail) const { detail::Fail(code, fileName, detail); }
  void TakeOptions(const OpenOptions& options) {
    salvage = options.salvage;
    unavailableBlobs = options.unavailableBlobs || options.salvage;
    damage = options.damage;
  }
  // The chain walk that the options ask for; a table opened for scans
  // leaves a whole chain to its cursors, and reads no block here.
  void ReadChain(bool walk) {
    chainWalked = walk || salvage;
    if (salvage)
      SalvageChain();
    else if (walk)
      WalkChain();
    else
      CheckFirstBlock();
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
  // The header's layout, and the key; with passwords, checked against an
  // encrypted table's, else the header alone is read (ReadLayout): no record,
  // not even for the code page choice.
  void ParseLayout(const std::vector<std::uint8_t>& h, const OpenOptions& options,
                   const std::vector<std::string>* passwords);
  bool headerOnly = false;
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
  void CheckFirstBlock() const;
  // The chain as a reader follows it: each block is checked as the walk at
  // open checks it, in the same order, so that the first error met is the
  // walk's.
  struct ChainFollow {
    std::vector<bool> visited;
    std::uint32_t next = 0;      // the block to read next; 0 at the end of the chain
    std::uint32_t previous = 0;  // the block read last; 0 before the first
    std::uint64_t total = 0;     // records in the blocks read
  };
  ChainFollow StartChain() const;
  // Checks that the block f.next may be read (in the file, not taken before), and returns it.
  std::uint32_t EnterBlock(ChainFollow& f) const {
    const std::uint32_t n = f.next;
    if (n > physicalBlocks || f.visited[n]) FailEnter(f);
    return n;
  }
  // Takes block n of head: its record count, which is checked, and its link
  // on. Where it raises, f is as it was before EnterBlock.
  std::uint32_t TakeBlock(ChainFollow& f, std::uint32_t n, const BlockHead& head) const {
    const long count = RecordsIn(head.lastOffset);
    if (count < 0) FailTake(n, head);
    // Marked only once taken: a reader that failed here meets the same error again.
    f.visited[n] = true;
    f.previous = n;
    f.next = head.next;
    f.total += static_cast<std::uint64_t>(count);
    return static_cast<std::uint32_t>(count);
  }
  // What EnterBlock and TakeBlock raise; out of their way, which every block takes.
  [[noreturn]] void FailEnter(const ChainFollow& f) const;
  [[noreturn]] void FailTake(std::uint32_t n, const BlockHead& head) const;
  // The rest of the chain by its blocks' headers, then the record count.
  void CheckRest(ChainFollow& f, ReadWindow& window) const;
  // Raises when the chain followed to its end does not hold the header's count.
  void CheckCount(const ChainFollow& f) const;
  // The chain's blocks that hold records; warnings, if given, get what the walk noticed.
  std::vector<BlockRef> Walk(std::vector<std::string>* warnings) const;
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
  long RecordsIn(std::int16_t lastOffset) const {
    if (lastOffset < 0) return 0;
    if (lastOffset % info.recordSize != 0 || pxlayout::kBlockHeaderSize + lastOffset + info.recordSize > info.blockSize)
      return -1;
    return lastOffset / info.recordSize + 1;
  }
  void Report(DamageFinding finding) const {
    if (damage == nullptr) return;
    finding.path = fileName;
    finding.table = fileName.substr(fileName.find_last_of("/\\") + 1);
    damage->Record(std::move(finding));
  }
  bool HasBlobFields() const {
    return std::any_of(info.fields.begin(), info.fields.end(),
                       [](const FieldInfo& f) { return detail::IsBlobType(f.type); });
  }
  // Takes the .MB (null when there is none) and checks its header.
  void AttachBlobFile(std::unique_ptr<ByteSource> file);
  // Reads [offset, offset + n) of the .MB, decrypting; false when it lies
  // outside the file or cannot be read.
  bool ReadBlob(std::uint64_t offset, std::size_t n, std::string& out) const;
};

}  // namespace bde
