// Streams of the framework: the abstract TStream, TFileStream over a file
// handle, and the errors they raise. A stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vcl/SysUtils.h"
#include "platform/win/ReplacingFile.h"

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// A file that cannot be created or opened; ErrorCode is the system's.
class EFCreateError : public EStreamError {
 public:
  EFCreateError(std::string message, unsigned errorCode) : EStreamError(std::move(message)), ErrorCode(errorCode) {}
  unsigned ErrorCode;
};
class EFOpenError : public EStreamError {
 public:
  EFOpenError(std::string message, unsigned errorCode) : EStreamError(std::move(message)), ErrorCode(errorCode) {}
  unsigned ErrorCode;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes; returns how many (0 at the end).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes up to count bytes; returns how many.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  virtual std::int64_t Size();

  // Exactly count bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
};

// A stream over a string it holds: reads and writes at the position, writing
// past the end makes the string longer.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string data = {}) : data_(std::move(data)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  const std::string& DataString() const { return data_; }

 private:
  std::string data_;
  std::int64_t position_ = 0;
};

// File open modes: one access mode, optionally or-ed with a share mode (share
// modes are accepted; Linux does not enforce them). fmCreate creates the file
// or truncates an existing one and opens it for reading and writing.
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;
inline constexpr std::uint16_t fmCreate = 0xFF00;

// A stream over a handle that it does not own (standard input and output).
// Seeking works only where the handle allows it.
class THandleStream : public TStream {
 public:
  explicit THandleStream(void* handle) : handle_(handle) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void* Handle() const { return handle_; }

 protected:
  void* handle_;
};

// A stream over a file it opens and owns.
class TFileStream : public THandleStream {
 public:
  // Raises EFCreateError or EFOpenError with the system's message.
  TFileStream(std::string_view fileName, std::uint16_t mode);
  ~TFileStream() override;

  std::int64_t Size() override;
  // Writes what the system holds for the file to disk; raises EWriteError.
  void Flush();
  // Closes now; raises EWriteError when the system reports a failure. The
  // destructor closes too but reports nothing.
  void Close();

  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
};

// A stream that writes a new file for target and puts it in the target's
// place only on Commit (win::ReplacingFile): dropped without Commit, or after
// a failure, it leaves the target as it was. Raises EFCreateError naming
// target when the new file cannot be made or committed; a failed write makes
// WriteBuffer raise EWriteError.
class TReplacingFileStream : public TStream {
 public:
  // prefix names the new file where it cannot be nameless; special says what
  // becomes of a device or a pipe in the target's place.
  TReplacingFileStream(std::string_view target, std::string_view prefix,
                       win::ReplacingFile::Special special = win::ReplacingFile::Special::kReplaced);

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void Commit();
  // True when the new file has no name.
  bool Nameless() const { return file_.Nameless(); }

 private:
  std::string target_;
  win::ReplacingFile file_;
};
