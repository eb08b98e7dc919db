// System files: posix/Process.cpp and windows/Process.cpp supply the last error and the rest of ProcessSystem.h.
// Errors, the executable's path and sleeping: the tables and the test
// switches, over what each system answers itself (ProcessSystem.h).
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/win/ProcessSystem.h"

namespace win {
namespace {

std::mutex hookMutex;
std::string moduleFileNameOverride;
std::function<void(DWORD)> sleepHook;

}  // namespace

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return ERROR_SHARING_VIOLATION;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    default: return kErrnoBase + static_cast<DWORD>(err);
  }
}

std::string SystemErrorMessage(DWORD code) {
  // The errors that the system reports itself read the same on both systems.
  switch (code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_TOO_MANY_OPEN_FILES: return "The system cannot open the file.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_NO_MORE_FILES: return "There are no more files.";
    case ERROR_WRITE_FAULT: return "The system cannot write to the specified device.";
    case ERROR_READ_FAULT: return "The system cannot read from the specified device.";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.";
    case ERROR_LOCK_VIOLATION:
      return "The process cannot access the file because another process has locked a portion of the file.";
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_FILE_EXISTS: return "The file exists.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_DIR_NOT_EMPTY: return "The directory is not empty.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_FILENAME_EXCED_RANGE: return "The filename or extension is too long.";
    case ERROR_DIRECTORY: return "The directory name is invalid.";
    case ERROR_INVALID_FLAGS: return "Invalid flags.";
    case ERROR_NO_UNICODE_TRANSLATION:
      return "No mapping for the Unicode character exists in the target multi-byte code page.";
    default: break;
  }
  if (code > kErrnoBase && code < kErrnoBase + 4096) {
    const char* text = ErrnoText(static_cast<int>(code - kErrnoBase));
    if (text != nullptr) return std::string(text) + ".";
  }
  if (auto text = SystemOwnErrorMessage(code)) return *text;
  return "Unknown error " + std::to_string(code) + ".";
}

DWORD GetModuleFileNameA(void* module, char* buffer, DWORD size) {
  if (module != nullptr || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  {
    std::lock_guard lock(hookMutex);
    path = moduleFileNameOverride;
  }
  if (path.empty()) {
    // The name a module was loaded under stays its name: asked of the system
    // once, and again only while it cannot answer.
    static std::string own;
    std::lock_guard lock(hookMutex);
    if (own.empty()) {
      auto asked = ExecutablePath();
      if (!asked) return 0;
      own = std::move(*asked);
    }
    path = own;
  }
  // Windows truncates to the buffer and reports the insufficient buffer.
  if (path.size() + 1 > size) {
    if (size > 0) {
      std::memcpy(buffer, path.data(), size - 1);
      buffer[size - 1] = '\0';
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

void Sleep(DWORD milliseconds) {
  std::function<void(DWORD)> hook;
  {
    std::lock_guard lock(hookMutex);
    hook = sleepHook;
  }
  if (hook) {
    hook(milliseconds);
    return;
  }
  SystemSleep(milliseconds);
}

namespace testing {

void SetModuleFileName(std::string path) {
  std::lock_guard lock(hookMutex);
  moduleFileNameOverride = std::move(path);
}

void SetSleepHook(std::function<void(DWORD)> hook) {
  std::lock_guard lock(hookMutex);
  sleepHook = std::move(hook);
}

}  // namespace testing
}  // namespace win
