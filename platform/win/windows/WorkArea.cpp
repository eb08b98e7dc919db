// The running user's own work folder and the removal of folder trees.
//
// Windows gives each user a temporary folder of their own, but the base may
// also be a folder beside the executable that several users share: what a
// run creates goes into a sub-folder whose security descriptor admits its
// user alone. Removal holds each folder open without delete sharing while it
// empties it, so that the folder cannot be swapped meanwhile, and removes a
// reparse point (a link or a junction) as itself, never following it.
#include <cstdio>
#include <random>

#include "platform/win/Windows.h"
#include "platform/win/WorkFolder.h"
#include "platform/win/windows/Native.h"

// After Native.h: the system headers define our names as macros.
#include <sddl.h>

namespace win {
namespace {

using native::Fail;

std::wstring WithSeparator(std::wstring path) {
  if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) path += L'\\';
  return path;
}

// Makes a folder that admits the user alone (and the system); false with the
// last error, ERROR_ALREADY_EXISTS when the name is taken.
bool MakePrivateFolder(const std::wstring& path, const std::wstring& userSid) {
  const std::wstring sddl = L"O:" + userSid + L"D:P(A;OICI;FA;;;" + userSid + L")(A;OICI;FA;;;SY)";
  ::PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  ::SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = ::CreateDirectoryW(path.c_str(), &attributes) != 0;
  const ::DWORD err = ::GetLastError();
  ::LocalFree(descriptor);
  ::SetLastError(err);
  return made;
}

// Empties the folder held open by the caller.
void RemoveTreeAt(const std::wstring& folder, bool recurse) {
  ::WIN32_FIND_DATAW found;
  const ::HANDLE find = ::FindFirstFileW((folder + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + name;
    const ::DWORD a = found.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
      // The link itself goes, whatever it leads to.
      if (a & FILE_ATTRIBUTE_DIRECTORY)
        ::RemoveDirectoryW(path.c_str());
      else
        ::DeleteFileW(path.c_str());
    } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
      if (!recurse) continue;
      const ::HANDLE sub =
          ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (sub == INVALID_HANDLE_VALUE) continue;
      ::FILE_BASIC_INFO basic{};
      const bool plainFolder = ::GetFileInformationByHandleEx(sub, FileBasicInfo, &basic, sizeof basic) &&
                               (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                               !(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      if (plainFolder) RemoveTreeAt(path + L"\\", true);
      ::CloseHandle(sub);
      // RemoveDirectoryW removes a junction put here meanwhile as itself.
      ::RemoveDirectoryW(path.c_str());
    } else if (!(a & FILE_ATTRIBUTE_READONLY)) {
      ::DeleteFileW(path.c_str());  // a read-only file stays, as Windows keeps it
    }
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

}  // namespace

// A real folder (not a reparse point) that only the running user may use.
bool IsOwnWorkFolder(const std::wstring& path) {
  const ::DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Fail(ERROR_ACCESS_DENIED);
  return native::OwnedAlone(path);
}

namespace {

// Open with every sharing: the folder can still be emptied and removed.
::HANDLE OpenFolder(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::optional<FolderIdentity> IdentityOf(::HANDLE folder) {
  ::BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return std::nullopt;
  return FolderIdentity(info.dwVolumeSerialNumber,
                        (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

}  // namespace

std::optional<FolderIdentity> IdentityOfFolder(const std::wstring& path) {
  const ::HANDLE folder = OpenFolder(path);
  if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
  auto identity = IdentityOf(folder);
  ::CloseHandle(folder);
  return identity;
}

std::optional<FolderIdentity> HoldFolder(const std::wstring& path) {
  const ::HANDLE folder = OpenFolder(path);
  if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
  auto identity = IdentityOf(folder);
  if (!identity) ::CloseHandle(folder);
  return identity;  // the handle stays open
}

bool RemoveFolderTree(std::wstring path, bool recurse, bool removeFolder) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  // Never a whole drive or share.
  const bool driveRoot = path.size() == 2 && path[1] == L':';
  if (path.empty() || path == L"\\" || path == L"/" || driveRoot) return Fail(ERROR_ACCESS_DENIED);
  const ::HANDLE folder =
      ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  ::FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(folder, FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::CloseHandle(folder);
    return Fail(ERROR_DIRECTORY);
  }
  RemoveTreeAt(path + L"\\", recurse);
  ::CloseHandle(folder);
  if (removeFolder && !::RemoveDirectoryW(path.c_str())) return false;
  return true;
}

std::string UserWorkFolderA(const char* base) {
  if (base == nullptr || *base == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  auto wideBase = native::WidePath(base);
  if (!wideBase) return {};
  const std::wstring folder = WithSeparator(*wideBase);
  std::vector<unsigned char> sid = native::CurrentUserSid();
  wchar_t* sidText = nullptr;
  if (sid.empty() || !::ConvertSidToStringSidW(sid.data(), &sidText)) {
    if (sid.empty()) ::SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  const std::wstring userSid = sidText;
  ::LocalFree(sidText);
  // The user's relative identifier stands for the uid of the Linux build: a
  // name that another user's RID happens to share fails the check below.
  const ::DWORD rid = *::GetSidSubAuthority(sid.data(), *::GetSidSubAuthorityCount(sid.data()) - 1);
  const std::wstring usual = folder + L"kz-" + std::to_wstring(rid);
  if (!MakePrivateFolder(usual, userSid) && ::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  const auto chosen = ChooseWorkFolder(folder, usual, [&]() -> std::optional<std::wstring> {
    for (int attempt = 0;; ++attempt) {
      wchar_t suffix[16];
      std::swprintf(suffix, 16, L"-%06X", static_cast<unsigned>(std::random_device{}() & 0xFFFFFF));
      std::wstring fresh = usual + suffix;
      if (MakePrivateFolder(fresh, userSid)) return fresh;
      if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100) return std::nullopt;
    }
  });
  if (!chosen) return {};
  auto path = native::Narrow(*chosen + L"\\");
  if (!path) return {};
  // The caller gets the form it gave, not the "\\?\" form of a long path.
  if (path->rfind("\\\\?\\", 0) == 0 && std::string_view(base).rfind("\\\\?\\", 0) != 0) {
    std::string given = base;
    if (given.back() != '\\' && given.back() != '/') given += '\\';
    return given + path->substr(path->rfind('\\', path->size() - 2) + 1);
  }
  return *path;
}

bool DeleteFolderTreeA(const char* path, bool recurse, bool removeFolder) {
  auto wide = native::WidePath(path);
  return wide && RemoveFolderTree(std::move(*wide), recurse, removeFolder);
}

}  // namespace win
