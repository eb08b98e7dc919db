// The owner of an open file handle: closes it when it goes. An empty owner
// holds INVALID_HANDLE_VALUE. Moves, never copies; used by one thread at a
// time.
#pragma once

#include <utility>

#include "platform/win/Windows.h"

namespace win {

class File {
 public:
  File() = default;
  explicit File(HANDLE handle) : handle_(handle) {}
  ~File() { Reset(); }
  File(File&& other) noexcept : handle_(other.Release()) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  // Gives the handle up without closing it; the owner is empty afterwards.
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes now and reports the way CloseHandle does; true when empty.
  bool Close() { return !Valid() || CloseHandle(Release()); }
  // Closes the handle held, ignoring errors, and takes handle.
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (Valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace win
