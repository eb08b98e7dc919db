#include "lib/core/LibFile.h"

#include <algorithm>
#include <vector>

#include "lib/core/LibStr.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"

namespace {

std::string Terminated(std::string_view s) { return std::string(s); }

}  // namespace

bool FolderExists(std::string_view Path) {
  const win::DWORD attributes = win::GetFileAttributesA(Terminated(Path).c_str());
  return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string GetLongPath(std::string_view Path) {
  const std::string path = Terminated(Path);
  // Most long forms fit MAX_PATH: one call. A longer one is given the size
  // the first call asked for.
  std::string result(win::MAX_PATH, '\0');
  win::DWORD length = win::GetLongPathNameA(path.c_str(), result.data(), win::MAX_PATH);
  if (length == 0) return path;
  if (length >= win::MAX_PATH) {
    const win::DWORD size = length;
    result.assign(size, '\0');
    length = win::GetLongPathNameA(path.c_str(), result.data(), size);
    // A path renamed between the two calls can need a larger buffer: keep Path.
    if (length >= size) return path;
  }
  result.resize(length);
  return result;
}

std::string TrailingBackslash(std::string_view Path, bool Add) {
  std::string result(Path);
  if (Add) {
    if (RightChars(result, 1) != "\\") result += '\\';
    return result;
  }
  while (RightChars(result, 1) == "\\") result.pop_back();
  return result;
}

std::string CreateTempFile(std::string_view Folder, std::string_view Prefix, std::string_view Extension) {
  const std::string folder = Terminated(Folder);
  const std::string prefix = Terminated(Prefix);
  // Bounded: each round either returns or skips a name that is taken.
  for (int round = 0; round < 0x10000; ++round) {
    char buffer[win::MAX_PATH];
    if (win::GetTempFileNameA(folder.c_str(), prefix.c_str(), 0, buffer) == 0) return {};
    const std::string created = buffer;
    if (Extension.empty()) return created;
    const std::string name = ChangeFileExt(created, Extension);
    if (name == created) return created;  // the extension it has already: nothing to rename
    if (FileStamp(name) != -1) {
      win::DeleteFileA(created.c_str());
      continue;
    }
    // MoveFileA never replaces: a name taken meanwhile means another round,
    // so the caller never receives a file that someone else has just made.
    if (win::MoveFileA(created.c_str(), name.c_str())) return name;
    const win::DWORD error = win::GetLastError();
    win::DeleteFileA(created.c_str());
    if (error != win::ERROR_FILE_EXISTS && error != win::ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

std::string NewTempName(std::string_view Folder, std::string_view Prefix, std::string_view Extension) {
  std::string name = CreateTempFile(Folder, Prefix, Extension);
  if (!name.empty()) win::DeleteFileA(name.c_str());
  return name;
}

void PrepareFolder(std::string_view Path, std::uint32_t Attributes, bool ClearExisting) {
  const std::string path = TrailingBackslash(Path, true);
  if (ClearExisting && FolderExists(path)) {
    DeleteFolderTree(path, true, false);
    return;
  }
  win::CreateDirectoryA(path.c_str());
  win::SetFileAttributesA(path.c_str(), Attributes);
}

void DeleteFolderTree(std::string_view Path, bool Recurse, bool RemoveFolder) {
  const std::string path = TrailingBackslash(Path, true);
  if (path == "\\" || !FolderExists(path)) return;
  win::DeleteFolderTreeA(path.c_str(), Recurse, RemoveFolder);
}

void SaveTextFile(std::string_view FileName, std::string_view Text) {
  const std::string name = Terminated(FileName);
  // The caller names the file: a device or a pipe it names is written as it stands.
  win::HANDLE file =
      win::CreateFileA(name.c_str(), win::GENERIC_WRITE, win::CREATE_ALWAYS, win::FILE_FLAG_ANY_FILE_TYPE);
  if (file == win::INVALID_HANDLE_VALUE) RaiseInOutError(win::GetLastError(), name);
  bool ok = true;
  win::DWORD error = 0;
  for (size_t done = 0; ok && done < Text.size();) {
    const auto chunk = static_cast<win::DWORD>(std::min<size_t>(Text.size() - done, 1u << 30));
    ok = win::WriteFile(file, Text.data() + done, chunk, nullptr);
    if (!ok) error = win::GetLastError();
    done += chunk;
  }
  if (!win::CloseHandle(file) && ok) {
    ok = false;
    error = win::GetLastError();
  }
  if (!ok) RaiseInOutError(error, name);
}

std::int32_t FileStamp(std::string_view FileName) {
  win::WIN32_FIND_DATAA data;
  win::HANDLE find = win::FindFirstFileA(Terminated(FileName).c_str(), &data);
  if (find == win::INVALID_HANDLE_VALUE) return -1;
  win::FindClose(find);
  if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) return -1;
  win::FILETIME local;
  win::WORD date = 0;
  win::WORD time = 0;
  if (!win::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !win::FileTimeToDosDateTime(&local, &date, &time))
    return -1;
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(date) << 16) | time);
}

void WaitProcessingMessages(std::int32_t Milliseconds) {
  for (std::int32_t remaining = Milliseconds; remaining > 0;) {
    Application->ProcessMessages();
    const std::int32_t slice = std::min<std::int32_t>(remaining, 100);
    win::Sleep(static_cast<win::DWORD>(slice));
    remaining -= slice;
  }
}
