// The system's side of errors, the executable's path and sleeping, and the
// protection of secrets.
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/win/ProcessSystem.h"
#include "platform/win/windows/Native.h"

// After Native.h: the system headers define our names as macros.
#include <aclapi.h>

namespace win {
namespace {

std::atomic<bool> memoryProtected{false};

}  // namespace

// The system's own per-thread slot: a failed wide call leaves its code there.
DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }

const char* ErrnoText(int err) { return std::strerror(err); }

std::optional<std::string> SystemOwnErrorMessage(DWORD code) {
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
  return std::nullopt;
}

std::optional<std::string> ExecutablePath() {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const ::DWORD n = ::GetModuleFileNameW(nullptr, wide.data(), static_cast<::DWORD>(wide.size()));
    if (n == 0) return std::nullopt;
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
  return native::Narrow(wide);
}

void SystemSleep(DWORD milliseconds) { ::Sleep(milliseconds); }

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

}  // namespace win
