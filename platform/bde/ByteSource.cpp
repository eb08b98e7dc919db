#include "platform/bde/ByteSource.h"

#include <algorithm>
#include <cstring>

namespace bde {

ReadResult FileSource::ReadAt(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const {
  while (n > 0) {
    const auto chunk = static_cast<win::DWORD>(std::min<std::size_t>(n, 1u << 30));
    win::DWORD got = 0;
    if (!win::ReadFileAt(file_.Get(), static_cast<std::int64_t>(offset), dst, chunk, &got))
      return {false, win::GetLastError()};
    if (got == 0) return {false, 0};
    dst += got;
    n -= got;
    offset += got;
  }
  return {true, 0};
}

ReadResult MemorySource::ReadAt(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const {
  if (offset > bytes_.size() || n > bytes_.size() - offset) return {false, 0};
  std::memcpy(dst, bytes_.data() + offset, n);
  return {true, 0};
}

bool ReadWindow::Copy(const ByteSource& src, std::uint64_t offset, std::size_t n, std::uint8_t* dst) {
  const std::uint8_t* bytes = View(src, offset, n);
  if (bytes == nullptr) return false;
  std::memcpy(dst, bytes, n);
  return true;
}

const std::uint8_t* ReadWindow::Refill(const ByteSource& src, std::uint64_t offset, std::size_t n) {
  if (n > kMax) return nullptr;
  const std::uint64_t end = start_ + size_;
  const bool forward = size_ != 0 && offset >= start_ && offset < end + kMax;
  span_ = std::max(n, forward ? std::min(span_ * 2, kMax) : kMin);
  const std::uint64_t fileSize = src.Size();
  if (offset > fileSize || n > fileSize - offset) return nullptr;
  size_ = static_cast<std::size_t>(std::min<std::uint64_t>(span_, fileSize - offset));
  // Sized once for the largest window this file can take: a small table
  // never takes kMax, a large one is not reallocated as the window grows.
  if (size_ > capacity_) {
    capacity_ = std::max(size_, static_cast<std::size_t>(std::min<std::uint64_t>(kMax, fileSize)));
    bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
  }
  if (!src.ReadAt(offset, size_, bytes_.get()).ok) {
    size_ = 0;
    return nullptr;
  }
  start_ = offset;
  return bytes_.get();
}

}  // namespace bde
