// Errors, the executable's path, sleeping and the protection of secrets,
// from the system.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/Windows.h"
#include "platform/win/windows/Native.h"

// After Native.h: the system headers define our names as macros.
#include <aclapi.h>

namespace win {
namespace {

std::mutex hookMutex;
std::string moduleFileNameOverride;
std::function<void(DWORD)> sleepHook;
std::atomic<bool> memoryProtected{false};

}  // namespace

// The system's own per-thread slot: a failed wide call leaves its code there.
DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }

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
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    default: return kErrnoBase + static_cast<DWORD>(err);
  }
}

std::string SystemErrorMessage(DWORD code) {
  // The errors the system reports itself read the same on both builds;
  // others come from the system's table.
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
    const char* text = std::strerror(static_cast<int>(code - kErrnoBase));
    if (text != nullptr) return std::string(text) + ".";
  }
  // English first, as the Linux build gives it, then whatever the system has.
  for (const ::DWORD language : {::DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, ::DWORD{0}}) {
    wchar_t* text = nullptr;
    const ::DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || text == nullptr) continue;
    std::wstring wide(text, n);
    ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
    if (auto narrow = native::Narrow(wide)) return *narrow;
  }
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
    std::wstring wide(MAX_PATH, L'\0');
    for (;;) {
      const ::DWORD n = ::GetModuleFileNameW(nullptr, wide.data(), static_cast<::DWORD>(wide.size()));
      if (n == 0) return 0;
      if (n < wide.size()) {
        wide.resize(n);
        break;
      }
      wide.resize(wide.size() * 2);
    }
    // The "\\?\" form is the system's business; callers take the path apart.
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0)
      wide = L"\\" + wide.substr(7);
    else if (wide.rfind(L"\\\\?\\", 0) == 0)
      wide = wide.substr(4);
    auto narrow = native::Narrow(wide);
    if (!narrow) return 0;
    path = std::move(*narrow);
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
  ::Sleep(milliseconds);
}

void SecureZeroMemory(void* data, std::size_t size) {
  if (data != nullptr && size != 0) ::RtlSecureZeroMemory(data, size);
}

// Other processes of the user open this one through its security descriptor,
// which by default gives the user every right: it now gives the user only
// what reading memory does not need. No crash dump of the process is written
// for error reporting either.
void ProtectProcessMemory() {
  if (memoryProtected.load()) return;
  ::HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  ::DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool haveUser = size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!haveUser) return;
  ::PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  ::PACL acl = nullptr;
  if (::SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return;
  const ::DWORD result = ::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, acl, nullptr);
  ::LocalFree(acl);
  ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
  if (result == ERROR_SUCCESS) memoryProtected.store(true);
}

bool ProcessMemoryProtected() { return memoryProtected.load(); }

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
