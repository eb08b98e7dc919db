// Paths, files and folders through the wide calls of the system.
//
// The system resolves names without regard to case itself; what is left here
// is the code page 932 edge, the long-path form, and the few places where the
// contract of platform/win is the Linux one (advisory locks, nameless files).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "platform/win/Find.h"
#include "platform/win/Windows.h"
#include "platform/win/windows/Native.h"

// After Native.h: the system headers define our names as macros.
#include <aclapi.h>
#include <sddl.h>

namespace win {
namespace native {

std::wstring LongForm(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  // Folders are limited to MAX_PATH - 12 in the plain form; the "\\?\" form
  // of the full path has no such limit.
  if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) return path;
  const ::DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  const ::DWORD n = ::GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  if (n == 0 || n >= need) return path;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::optional<std::wstring> WidePath(const char* path) {
  if (path == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  auto wide = Wide(path);
  if (!wide) return std::nullopt;
  return LongForm(std::move(*wide));
}

std::vector<unsigned char> CurrentUserSid() {
  ::HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  ::DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool ok = size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!ok) return {};
  const ::PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::vector<unsigned char> copy(::GetLengthSid(sid));
  ::CopySid(static_cast<::DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

bool OwnedAlone(const std::wstring& path) {
  ::PSID owner = nullptr;
  ::PACL dacl = nullptr;
  ::PSECURITY_DESCRIPTOR descriptor = nullptr;
  const ::DWORD got =
      ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) return Fail(got);
  std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
  std::vector<unsigned char> user = CurrentUserSid();
  if (user.empty() || owner == nullptr || !::EqualSid(owner, user.data())) return Fail(ERROR_ACCESS_DENIED);
  if (dacl == nullptr) return Fail(ERROR_ACCESS_DENIED);  // a null DACL lets everybody in
  constexpr ::DWORD kReadOrWrite = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_READ | GENERIC_WRITE |
                                   GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
  for (::DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kReadOrWrite) == 0) continue;
    ::PSID who = &allowed->SidStart;
    if (::EqualSid(who, user.data()) || ::IsWellKnownSid(who, WinLocalSystemSid) ||
        ::IsWellKnownSid(who, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(who, WinCreatorOwnerSid))
      continue;
    return Fail(ERROR_ACCESS_DENIED);
  }
  return true;
}

}  // namespace native

namespace {

using native::Fail;
using native::Narrow;
using native::WidePath;

struct Spelling {
  std::wstring path;
  bool complete = false;  // every component exists
};

// The path with each existing component spelt as on disk, asked of the folder
// listing component by component (the system's long-name query keeps the case
// it is given); separators and the components below the first missing one
// stay as given.
Spelling SpeltAsOnDisk(const std::wstring& path) {
  Spelling r;
  size_t i = 0;
  const size_t n = path.size();
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // The root stays as it is: "\\?\", "\\server\share\", "C:\", "\".
  if (path.rfind(L"\\\\?\\", 0) == 0) i = 4;
  if (i + 1 < n && separator(path[i]) && separator(path[i + 1])) {
    i += 2;
    for (int part = 0; part < 2; ++part) {
      while (i < n && !separator(path[i])) ++i;
      while (i < n && separator(path[i])) ++i;
    }
  } else {
    if (i + 1 < n && path[i + 1] == L':') i += 2;
    while (i < n && separator(path[i])) ++i;
  }
  r.path = path.substr(0, i);
  bool found = true;
  while (i < n) {
    size_t end = i;
    while (end < n && !separator(path[end])) ++end;
    std::wstring component = path.substr(i, end - i);
    if (found && component != L"." && component != L".." && component.find_first_of(L"*?") == std::wstring::npos) {
      ::WIN32_FIND_DATAW entry;
      const ::HANDLE find = ::FindFirstFileW(native::LongForm(r.path + component).c_str(), &entry);
      if (find == INVALID_HANDLE_VALUE) {
        found = false;
      } else {
        component = entry.cFileName;
        ::FindClose(find);
      }
    } else if (component.find_first_of(L"*?") != std::wstring::npos) {
      found = false;
    }
    r.path += component;
    i = end;
    while (i < n && separator(path[i])) r.path += path[i++];
  }
  r.complete = found && ::GetFileAttributesW(native::LongForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  return r;
}

FILETIME ToFileTime(const ::FILETIME& ft) { return FILETIME{ft.dwLowDateTime, ft.dwHighDateTime}; }
::FILETIME FromFileTime(const FILETIME& ft) { return ::FILETIME{ft.dwLowDateTime, ft.dwHighDateTime}; }

std::minstd_rand& Numbers() {
  thread_local std::minstd_rand rng(std::random_device{}());
  return rng;
}

// A lock of one byte far beyond any data: the whole-file locks of the
// contract are advisory, as on Linux, whereas a system lock over the data
// would also refuse the reads and writes of every other handle.
constexpr ::DWORD kLockOffsetHigh = 0x7FFFFFFF;

::OVERLAPPED LockPosition() {
  ::OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = kLockOffsetHigh;
  return at;
}

bool anonymousFiles = true;

// Nameless files are named files marked for deletion until they are
// committed: a process that dies leaves nothing. The mark is taken off only
// inside a commit; a process killed right then leaves this name, which the
// next commit in the folder removes once no process holds the file.
constexpr const wchar_t* kAnonymousPrefix = L"kz~";
constexpr const wchar_t* kAnonymousSuffix = L".anon";

bool MarkForDeletion(::HANDLE file, bool deleted) {
  ::FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
}

// A file that another process has open cannot be replaced the classic way,
// even when it shares deletion, so a reader of the target (readers never
// lock) would make a commit fail: the replacement is tried again while the
// target stays open, for as long as a reader takes (two seconds at most).
// A folder or a read-only file is refused for good at once.
bool ReplaceWhileOpenElsewhere(const std::wstring& target, const std::function<bool()>& replace) {
  for (int attempt = 0;; ++attempt) {
    if (replace()) return true;
    const ::DWORD err = ::GetLastError();
    const ::DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool forGood = attributes == INVALID_FILE_ATTRIBUTES ||
                         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || forGood || attempt >= 200) return Fail(err);
    ::Sleep(attempt < 20 ? 1 : 10);
  }
}

// The POSIX way of a rename replaces an open target at once, where the file
// system has it (NTFS from Windows 10; not Wine).
std::atomic<bool> posixRenames{true};

void RemoveDeadAnonymousFiles(const std::wstring& folder) {
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
  ::WIN32_FIND_DATAW found;
  const ::HANDLE find = ::FindFirstFileW((base + kAnonymousPrefix + L"*" + kAnonymousSuffix).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // No sharing: this opens only a file that no live process holds.
    const ::HANDLE h = ::CreateFileW((base + found.cFileName).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

}  // namespace

std::optional<std::string> NativePath(std::string_view path) {
  auto wide = native::Wide(path);
  if (!wide) return std::nullopt;
  std::wstring spelt = SpeltAsOnDisk(*wide).path;
  // The native form is UTF-8 with "/" between components, as on Linux: the
  // system and the C++ library take it, and the callers that append
  // "/<name>" to a native path get a well-formed one. Runs of separators
  // collapse; a leading pair (a share) stays a pair. The "\\?\" form takes
  // no "/", and stays as it is.
  if (spelt.rfind(L"\\\\?\\", 0) != 0) {
    std::wstring slashed;
    for (size_t i = 0; i < spelt.size(); ++i) {
      const bool separator = spelt[i] == L'\\' || spelt[i] == L'/';
      if (!separator) {
        slashed += spelt[i];
        continue;
      }
      const bool leadingPair = i == 1 && slashed == L"/";
      if (slashed.empty() || slashed.back() != L'/' || leadingPair) slashed += L'/';
    }
    spelt = std::move(slashed);
  }
  if (spelt.empty()) return std::string();
  const int size = static_cast<int>(spelt.size());
  const int need =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, spelt.data(), size, nullptr, 0, nullptr, nullptr);
  if (need <= 0) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return std::nullopt;
  }
  std::string out(static_cast<size_t>(need), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, spelt.data(), size, out.data(), need, nullptr, nullptr);
  return out;
}

std::optional<std::string> WindowsPath(std::string_view nativePath) {
  auto cp = Utf8ToCp932(nativePath);
  if (!cp) return std::nullopt;
  std::replace(cp->begin(), cp->end(), '/', '\\');  // 0x2F is never a trail byte
  return cp;
}

DWORD GetFileAttributesA(const char* path) {
  auto wide = WidePath(path);
  if (!wide) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(wide->c_str());
}

bool SetFileAttributesA(const char* path, DWORD attributes) {
  auto wide = WidePath(path);
  if (!wide) return false;
  // Folders too: the engine's shared and private folders are hidden.
  return ::SetFileAttributesW(wide->c_str(), attributes & ~static_cast<::DWORD>(FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

bool IsPrivateFile(const char* path) {
  auto wide = WidePath(path);
  if (!wide) return false;
  const ::DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return Fail(ERROR_ACCESS_DENIED);
  return native::OwnedAlone(*wide);
}

bool CreateDirectoryA(const char* path) {
  auto wide = WidePath(path);
  return wide && ::CreateDirectoryW(wide->c_str(), nullptr) != 0;
}

bool RemoveDirectoryA(const char* path) {
  auto wide = WidePath(path);
  return wide && ::RemoveDirectoryW(wide->c_str()) != 0;
}

bool DeleteFileA(const char* path) {
  auto wide = WidePath(path);
  return wide && ::DeleteFileW(wide->c_str()) != 0;
}

bool MoveFileA(const char* from, const char* to) {
  auto src = WidePath(from);
  if (!src) return false;
  auto dst = WidePath(to);
  return dst && ::MoveFileExW(src->c_str(), dst->c_str(), 0) != 0;
}

bool MoveFileExA(const char* from, const char* to, DWORD flags) {
  auto src = WidePath(from);
  if (!src) return false;
  auto dst = WidePath(to);
  if (!dst) return false;
  const ::DWORD systemFlags = flags & (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) return ::MoveFileExW(src->c_str(), dst->c_str(), systemFlags) != 0;
  return ReplaceWhileOpenElsewhere(*dst, [&] { return ::MoveFileExW(src->c_str(), dst->c_str(), systemFlags) != 0; });
}

DWORD GetLongPathNameA(const char* path, char* buffer, DWORD size) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto wide = native::Wide(path);
  if (!wide) return 0;
  const Spelling spelt = SpeltAsOnDisk(*wide);
  if (!spelt.complete) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  auto out = Narrow(spelt.path);
  if (!out) return 0;
  if (buffer == nullptr || out->size() + 1 > size) return static_cast<DWORD>(out->size() + 1);
  std::memcpy(buffer, out->c_str(), out->size() + 1);
  return static_cast<DWORD>(out->size());
}

DWORD GetTempPathA(DWORD size, char* buffer) {
  wchar_t wide[MAX_PATH + 1];
  const ::DWORD n = ::GetTempPathW(MAX_PATH + 1, wide);
  if (n == 0 || n > MAX_PATH) return 0;
  auto path = Narrow(std::wstring_view(wide, n));
  if (!path) return 0;
  if (path->empty() || path->back() != '\\') *path += '\\';
  if (buffer == nullptr || path->size() + 1 > size) return static_cast<DWORD>(path->size() + 1);
  std::memcpy(buffer, path->c_str(), path->size() + 1);
  return static_cast<DWORD>(path->size());
}

HANDLE FindFirstFileA(const char* path, WIN32_FIND_DATAA* data) {
  if (path == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto wide = WidePath(path);
  if (!wide) return INVALID_HANDLE_VALUE;
  ::WIN32_FIND_DATAW found;
  const ::HANDLE find = ::FindFirstFileW(wide->c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  std::vector<std::pair<std::wstring, WIN32_FIND_DATAA>> listed;
  do {
    auto name = Narrow(found.cFileName);
    if (!name) continue;  // not representable in code page 932: not listed
    WIN32_FIND_DATAA d;
    d.dwFileAttributes = found.dwFileAttributes;
    d.ftLastWriteTime = ToFileTime(found.ftLastWriteTime);
    d.cFileName = std::move(*name);
    listed.emplace_back(found.cFileName, std::move(d));
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  // Code point order, the order the Linux build lists in, whatever the file
  // system's own.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<WIN32_FIND_DATAA> entries;
  for (auto& [key, entry] : listed) entries.push_back(std::move(entry));
  return OpenFind(std::move(entries), data);
}

bool FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (utc == nullptr || local == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const ::FILETIME in = FromFileTime(*utc);
  ::FILETIME out;
  if (!::FileTimeToLocalFileTime(&in, &out)) return false;
  *local = ToFileTime(out);
  return true;
}

bool FileTimeToDosDateTime(const FILETIME* time, WORD* date, WORD* dosTime) {
  if (time == nullptr || date == nullptr || dosTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // 1980-01-01 up to 2108-01-01 in 100 ns units since 1601. Wine packs the
  // years from 2108 on into a year field that wraps instead of failing.
  constexpr std::uint64_t kFirst = 119600064000000000ULL, kEnd = 159992928000000000ULL;
  const std::uint64_t ticks = (std::uint64_t{time->dwHighDateTime} << 32) | time->dwLowDateTime;
  if (ticks < kFirst || ticks >= kEnd) return Fail(ERROR_INVALID_PARAMETER);
  const ::FILETIME in = FromFileTime(*time);
  ::WORD d = 0, t = 0;
  if (!::FileTimeToDosDateTime(&in, &d, &t)) return false;
  *date = d;
  *dosTime = t;
  return true;
}

HANDLE CreateFileA(const char* path, DWORD access, DWORD disposition, DWORD flags) {
  if (disposition != CREATE_NEW && disposition != CREATE_ALWAYS && disposition != OPEN_EXISTING &&
      disposition != OPEN_ALWAYS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto wide = WidePath(path);
  if (!wide) return INVALID_HANDLE_VALUE;
  const bool noFollow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  const bool anyType = (flags & FILE_FLAG_ANY_FILE_TYPE) != 0;
  // Shared every way, as a file descriptor is: the system's locks, not the
  // share modes, keep writers apart.
  const ::HANDLE h = ::CreateFileW(wide->c_str(), access & (GENERIC_READ | GENERIC_WRITE),
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  // Not a disk file (a pipe, a device): nothing a folder of files holds,
  // told by the handle itself, whatever name or link led to it.
  const ::DWORD type = ::GetFileType(h);
  ::FILE_BASIC_INFO basic{};
  const bool link = noFollow && ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
                    (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if ((type != FILE_TYPE_DISK && !anyType) || link) {
    ::CloseHandle(h);
    SetLastError(link ? ERROR_CANT_RESOLVE_FILENAME : ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  if (written) *written = 0;
  const auto* p = static_cast<const char*>(data);
  DWORD done = 0;
  while (done < size) {
    ::DWORD n = 0;
    if (!::WriteFile(file, p + done, size - done, &n, nullptr)) {
      if (written) *written = done;
      return false;
    }
    if (n == 0) {
      if (written) *written = done;
      return Fail(ERROR_WRITE_FAULT);
    }
    done += n;
  }
  if (written) *written = done;
  return true;
}

bool ReadFile(HANDLE file, void* data, DWORD size, DWORD* read) {
  if (read) *read = 0;
  ::DWORD n = 0;
  if (!::ReadFile(file, data, size, &n, nullptr)) {
    // The end of a pipe is the end of the data, as on Linux.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return true;
    return false;
  }
  if (read) *read = n;
  return true;
}

bool ReadFileAt(HANDLE file, std::int64_t offset, void* data, DWORD size, DWORD* read) {
  if (read) *read = 0;
  if (offset < 0) return Fail(ERROR_INVALID_PARAMETER);
  ::OVERLAPPED at{};
  at.Offset = static_cast<::DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<::DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  ::DWORD n = 0;
  if (!::ReadFile(file, data, size, &n, &at)) {
    // At or beyond the end: nothing more to read, as pread says.
    if (::GetLastError() == ERROR_HANDLE_EOF) return true;
    return false;
  }
  if (read) *read = n;
  return true;
}

bool FlushFileBuffers(HANDLE file) {
  if (::FlushFileBuffers(file)) return true;
  // Consoles and pipes have nothing to flush.
  const ::DWORD type = ::GetFileType(file);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool SetEndOfFile(HANDLE file) { return ::SetEndOfFile(file) != 0; }

DWORD GetFileType(HANDLE file) { return ::GetFileType(file); }

bool SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* newPosition, DWORD method) {
  if (method != FILE_BEGIN && method != FILE_CURRENT && method != FILE_END) return Fail(ERROR_INVALID_PARAMETER);
  ::LARGE_INTEGER move, now;
  move.QuadPart = distance;
  if (!::SetFilePointerEx(file, move, &now, method)) return false;
  if (newPosition) *newPosition = now.QuadPart;
  return true;
}

bool GetFileSizeEx(HANDLE file, std::int64_t* size) {
  ::LARGE_INTEGER n;
  if (!::GetFileSizeEx(file, &n)) return false;
  if (size) *size = n.QuadPart;
  return true;
}

HANDLE GetStdHandle(DWORD which) {
  if (which != STD_INPUT_HANDLE && which != STD_OUTPUT_HANDLE && which != STD_ERROR_HANDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const ::HANDLE h = ::GetStdHandle(which);
  return h == nullptr ? INVALID_HANDLE_VALUE : h;
}

bool IsConsoleHandle(HANDLE handle) {
  ::DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) != 0;
}

bool GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ::BY_HANDLE_FILE_INFORMATION got;
  if (!::GetFileInformationByHandle(file, &got)) return false;
  info->dwVolumeSerialNumber = got.dwVolumeSerialNumber;
  info->nFileIndexHigh = got.nFileIndexHigh;
  info->nFileIndexLow = got.nFileIndexLow;
  info->nNumberOfLinks = got.nNumberOfLinks;
  return true;
}

bool GetFileLinkCount(HANDLE file, DWORD* links) {
  if (links == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ::FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) return false;
  *links = standard.NumberOfLinks;
  return true;
}

HANDLE CreateAnonymousFileA(const char* folder) {
  if (!anonymousFiles) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto wide = WidePath(folder);
  if (!wide) return INVALID_HANDLE_VALUE;
  // An empty folder is no folder: never the current one by accident.
  if (wide->empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring base = *wide;
  if (base.back() != L'\\') base += L'\\';
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = base + kAnonymousPrefix + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(Numbers()() % 0xFFFFFF) + kAnonymousSuffix;
    const ::HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return INVALID_HANDLE_VALUE;
    }
    if (!MarkForDeletion(h, true)) {
      // No deletion mark on this file system: the caller's named file serves.
      const ::DWORD err = ::GetLastError();
      ::CloseHandle(h);
      ::DeleteFileW(name.c_str());
      SetLastError(err);
      return INVALID_HANDLE_VALUE;
    }
    return h;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

bool CommitAnonymousFileA(HANDLE file, const char* target) {
  auto wide = WidePath(target);
  if (!wide) return false;
  const ::DWORD existing = ::GetFileAttributesW(wide->c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY))
    return Fail(ERROR_ACCESS_DENIED);  // Windows never replaces a folder by a file
  if (!MarkForDeletion(file, false)) return false;
  const size_t bytes = sizeof(::FILE_RENAME_INFO) + wide->size() * sizeof(wchar_t);
  const auto buffer = std::make_unique<unsigned char[]>(bytes);  // zeroed
  auto* rename = reinterpret_cast<::FILE_RENAME_INFO*>(buffer.get());
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<::DWORD>(wide->size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, wide->data(), wide->size() * sizeof(wchar_t));
  bool renamed = false;
  if (posixRenames) {
    rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    constexpr auto kRenameInfoEx = static_cast<::FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
    renamed = ::SetFileInformationByHandle(file, kRenameInfoEx, rename, static_cast<::DWORD>(bytes)) != 0;
    const ::DWORD err = ::GetLastError();
    if (!renamed && (err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION))
      posixRenames = false;
  }
  if (!renamed) {
    rename->Flags = 0;
    rename->ReplaceIfExists = TRUE;
    renamed = ReplaceWhileOpenElsewhere(*wide, [&] {
      return ::SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<::DWORD>(bytes)) != 0;
    });
  }
  if (!renamed) {
    const ::DWORD err = ::GetLastError();
    MarkForDeletion(file, true);
    return Fail(err);
  }
  // A committed file is an ordinary one: visible, kept.
  ::FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    basic.FileAttributes &= ~static_cast<::DWORD>(FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  }
  if (!::FlushFileBuffers(file)) return false;
  RemoveDeadAnonymousFiles(FolderOf(*wide));
  return true;
}

bool LockFileEx(HANDLE file, DWORD flags) {
  ::OVERLAPPED at = LockPosition();
  const ::DWORD mode = ((flags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                       ((flags & LOCKFILE_FAIL_IMMEDIATELY) ? LOCKFILE_FAIL_IMMEDIATELY : 0);
  if (::LockFileEx(file, mode, 0, 1, 0, &at)) return true;
  if (::GetLastError() == ERROR_IO_PENDING) {
    ::DWORD ignored = 0;
    if (::GetOverlappedResult(file, &at, &ignored, TRUE)) return true;
  }
  return false;
}

bool UnlockFile(HANDLE file) {
  ::OVERLAPPED at = LockPosition();
  return ::UnlockFileEx(file, 0, 1, 0, &at) != 0;
}

HANDLE OpenFolderLockA(const char* folder) {
  auto wide = WidePath(folder);
  if (!wide) return INVALID_HANDLE_VALUE;
  const ::DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return INVALID_HANDLE_VALUE;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetLastError(ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
  }
  auto lock = WidePath((std::string(folder) + "\\_LCK_").c_str());
  if (!lock) return INVALID_HANDLE_VALUE;
  // No FILE_SHARE_DELETE: the file cannot go while a process holds it, so
  // every process that opens it locks the same file.
  const ::HANDLE h = ::CreateFileW(lock->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  return h == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE : h;
}

bool CloseHandle(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  return ::CloseHandle(file) != 0;
}

namespace testing {
void SetAnonymousFiles(bool available) { anonymousFiles = available; }
}  // namespace testing

}  // namespace win
