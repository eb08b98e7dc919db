#include "platform/vcl/Streams.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/win/Windows.h"

namespace {

std::string FileError(const char* what, std::string_view fileName, unsigned code) {
  return std::string(what) + " \"" + std::string(fileName) + "\". " + win::SystemErrorMessage(code);
}

constexpr std::int64_t kMaxChunk = 1 << 30;

}  // namespace

std::int64_t TStream::Size() {
  const std::int64_t position = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* p = static_cast<char*>(buffer);
  while (count > 0) {
    const std::int64_t n = Read(p, count);
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const char*>(buffer);
  while (count > 0) {
    const std::int64_t n = Write(p, count);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    count -= n;
  }
}

std::int64_t TStringStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t n = std::min<std::int64_t>(count, Size() - position_);
  if (n <= 0) return 0;
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TStringStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto at = static_cast<size_t>(position_), n = static_cast<size_t>(count);
  if (at + n > data_.size()) data_.resize(at + n);
  data_.replace(at, n, static_cast<const char*>(buffer), n);
  position_ += count;
  return count;
}

std::int64_t TStringStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                            : origin == TSeekOrigin::soCurrent ? position_
                                                               : Size();
  position_ = std::clamp<std::int64_t>(base + offset, 0, Size());
  return position_;
}

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  win::DWORD done = 0;
  if (!win::ReadFile(handle_, buffer, static_cast<win::DWORD>(std::min(count, kMaxChunk)), &done)) return 0;
  return done;
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  win::DWORD done = 0;
  win::WriteFile(handle_, buffer, static_cast<win::DWORD>(std::min(count, kMaxChunk)), &done);
  return done;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const win::DWORD method = origin == TSeekOrigin::soBeginning ? win::FILE_BEGIN
                            : origin == TSeekOrigin::soCurrent ? win::FILE_CURRENT
                                                               : win::FILE_END;
  std::int64_t position = -1;
  if (!win::SetFilePointerEx(handle_, offset, &position, method)) return -1;
  return position;
}

TFileStream::TFileStream(std::string_view fileName, std::uint16_t mode)
    : THandleStream(win::INVALID_HANDLE_VALUE), fileName_(fileName) {
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
    handle_ = win::CreateFileA(fileName_.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, win::CREATE_ALWAYS);
    if (handle_ == win::INVALID_HANDLE_VALUE) {
      const unsigned code = win::GetLastError();
      throw EFCreateError(FileError("Cannot create file", fileName_, code), code);
    }
    return;
  }
  const unsigned access = mode & 0x0003;
  const win::DWORD rights = access == fmOpenWrite       ? win::GENERIC_WRITE
                            : access == fmOpenReadWrite ? win::GENERIC_READ | win::GENERIC_WRITE
                                                        : win::GENERIC_READ;
  handle_ = win::CreateFileA(fileName_.c_str(), rights, win::OPEN_EXISTING);
  // A folder is refused by CreateFileA itself, with ERROR_ACCESS_DENIED, on
  // both systems.
  if (handle_ == win::INVALID_HANDLE_VALUE) {
    const unsigned code = win::GetLastError();
    throw EFOpenError(FileError("Cannot open file", fileName_, code), code);
  }
}

TFileStream::~TFileStream() {
  if (handle_ != win::INVALID_HANDLE_VALUE) win::CloseHandle(handle_);
}

std::int64_t TFileStream::Size() {
  std::int64_t size = 0;
  return win::GetFileSizeEx(handle_, &size) ? size : -1;
}

void TFileStream::Flush() {
  if (!win::FlushFileBuffers(handle_))
    throw EWriteError(FileError("Cannot write file", fileName_, win::GetLastError()));
}

void TFileStream::Close() {
  if (handle_ == win::INVALID_HANDLE_VALUE) return;
  void* handle = handle_;
  handle_ = win::INVALID_HANDLE_VALUE;
  if (!win::CloseHandle(handle)) throw EWriteError(FileError("Cannot write file", fileName_, win::GetLastError()));
}

TReplacingFileStream::TReplacingFileStream(std::string_view target, std::string_view prefix,
                                           win::ReplacingFile::Special special)
    : target_(target) {
  if (!file_.Open(target_, prefix, special)) {
    const unsigned code = win::GetLastError();
    throw EFCreateError(FileError("Cannot create file", target_, code), code);
  }
}

std::int64_t TReplacingFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || !file_.IsOpen()) return 0;
  win::DWORD done = 0;
  if (!win::ReadFile(file_.Handle(), buffer, static_cast<win::DWORD>(std::min(count, kMaxChunk)), &done)) return 0;
  return done;
}

std::int64_t TReplacingFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0 || !file_.IsOpen()) return 0;
  return file_.Write(buffer, static_cast<std::size_t>(count)) ? count : 0;
}

std::int64_t TReplacingFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return file_.IsOpen() ? THandleStream(file_.Handle()).Seek(offset, origin) : -1;
}

void TReplacingFileStream::Commit() {
  const bool open = file_.IsOpen();
  if (!open || !file_.Commit()) {
    const unsigned code = open ? win::GetLastError() : win::ERROR_INVALID_HANDLE;
    throw EFCreateError(FileError("Cannot create file", target_, code), code);
  }
}
