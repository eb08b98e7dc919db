// Where the table reader's bytes come from (a file, or bytes held in memory)
// and the read-ahead window that a cursor reads them through. Internal to the
// table reader.
//
// A ByteSource is immutable after it is made and may be read from several
// threads at once (reads take their offset, never a shared file position). A
// ReadWindow belongs to one reader and one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/File.h"
#include "platform/win/Windows.h"

namespace bde {

struct ReadResult {
  bool ok;
  win::DWORD error;  // the system's error when it failed the read; 0 for a short read
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Exactly n bytes at offset into dst, or not ok.
  virtual ReadResult ReadAt(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const = 0;
};

// An open file. The size is taken once: a file that another process extends
// later is read as it was; one that shrinks gives short reads, reported as
// damage.
class FileSource : public ByteSource {
 public:
  FileSource(win::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  ReadResult ReadAt(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const override;

 private:
  win::File file_;
  std::uint64_t size_;
};

// A copy of bytes held in memory.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  ReadResult ReadAt(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const override;

 private:
  std::string bytes_;
};

// Read-ahead for one reader (a cursor, or the walk of the block chain at
// open): while reads move forward through the file, each refill reads twice
// as much as the last, up to kMax, so that a scan costs one system call per
// window instead of one per block; a jump back or far ahead starts small
// again, so that random access reads little more than it asks for.
class ReadWindow {
 public:
  // Copies n bytes at offset into dst; false when they cannot be read this
  // way (the caller then reads them directly and reports the failure).
  bool Copy(const ByteSource& src, std::uint64_t offset, std::size_t n, std::uint8_t* dst);
  // The n bytes at offset, valid until the next call; null as Copy's false.
  const std::uint8_t* View(const ByteSource& src, std::uint64_t offset, std::size_t n) {
    if (offset >= start_ && offset + n <= start_ + size_) return bytes_.get() + (offset - start_);
    return Refill(src, offset, n);
  }

 private:
  const std::uint8_t* Refill(const ByteSource& src, std::uint64_t offset, std::size_t n);

  static constexpr std::size_t kMin = 16 * 1024;
  // Small enough to stay in the second-level cache from the kernel's copy to
  // the reading: a larger span costs more in cache misses than it saves in calls.
  static constexpr std::size_t kMax = 128 * 1024;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint64_t start_ = 0;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t span_ = kMin;
};

}  // namespace bde
