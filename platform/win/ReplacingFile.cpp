// System files: posix/FileSystem.cpp and windows/FileSystem.cpp supply the nameless file, the write and the move.
#include "platform/win/ReplacingFile.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "platform/win/Cp932.h"

namespace win {
namespace {

constexpr std::size_t kMaxChunk = 1u << 30;
std::atomic<DWORD> writeError{ERROR_SUCCESS};

// The folder part of a Windows-form path, ending in its separator; ".\" for a
// bare name, so that the new file never lands in some other folder.
std::string FolderOf(std::string_view path) {
  const size_t end = LengthThroughLast(path, "\\/");
  return end == 0 ? std::string(".\\") : std::string(path.substr(0, end));
}

}  // namespace

bool ReplacingFile::Open(std::string_view target, std::string_view prefix, Special special) {
  assert(!IsOpen());
  target_ = target;
  direct_ = false;
  if (special == Special::kWrittenInto) {
    // Opened for writing as it stands (never through a link), and kept only
    // when it is no disk file: a regular file is replaced as ever.
    File existing(CreateFileA(target_.c_str(), GENERIC_WRITE, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_ANY_FILE_TYPE));
    if (existing.Valid() && GetFileType(existing.Get()) != FILE_TYPE_DISK) {
      file_ = std::move(existing);
      direct_ = true;
      return true;
    }
  }
  const std::string folder = FolderOf(target);
  file_.Reset(CreateAnonymousFileA(folder.c_str()));
  if (file_.Valid()) return true;
  char buffer[MAX_PATH];
  if (GetTempFileNameA(folder.c_str(), std::string(prefix).c_str(), 0, buffer) == 0) return false;
  const std::string name = buffer;
  file_.Reset(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file_.Valid() || !LockFileEx(file_.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
    const DWORD error = GetLastError();
    file_.Reset();
    DeleteFileA(name.c_str());
    SetLastError(error);
    return false;
  }
  name_ = name;
  return true;
}

bool ReplacingFile::Write(const void* data, std::size_t size) {
  assert(IsOpen());
  if (const DWORD error = writeError.load(); error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  const auto* p = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, kMaxChunk));
    DWORD written = 0;
    if (!WriteFile(file_.Get(), p + done, chunk, &written)) return false;
    done += written;
  }
  return true;
}

bool ReplacingFile::Commit() {
  assert(IsOpen());
  bool done = FlushFileBuffers(file_.Get());
  if (direct_) {
    done = file_.Close() && done;
    direct_ = false;
    return done;
  }
  if (name_.empty()) {
    done = done && CommitAnonymousFileA(file_.Get(), target_.c_str());
    const DWORD error = GetLastError();
    file_.Reset();  // flushed already: closing cannot lose the data
    SetLastError(error);
    return done;
  }
  done = file_.Close() && done;
  done = done && MoveFileExA(name_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (done) name_.clear();
  const DWORD error = GetLastError();
  Discard();
  SetLastError(error);
  return done;
}

void ReplacingFile::Discard() {
  file_.Reset();
  direct_ = false;
  if (!name_.empty()) DeleteFileA(name_.c_str());
  name_.clear();
}

namespace testing {
void SetReplacingWriteError(DWORD error) { writeError = error; }
}  // namespace testing

}  // namespace win
