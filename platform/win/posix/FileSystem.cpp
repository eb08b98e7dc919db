// Paths, files and folders.
//
// A Windows-form path is split at every single-byte "\" or "/" (never at the
// second byte of a double-byte character), converted to UTF-8 and resolved
// component by component: the exact name when it exists, otherwise the entry
// of that folder that matches it under Unicode simple case folding.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "platform/win/Cp932.h"
#include "platform/win/File.h"
#include "platform/win/Find.h"
#include "platform/win/Windows.h"

namespace win {
namespace {

struct Segment {
  std::string text;        // code page 932, as given
  std::string separators;  // the separators that followed it, as given
  std::string native;      // UTF-8, as on disk when found
};

struct Resolved {
  std::string leading;            // the separators that began an absolute path
  std::vector<Segment> segments;  // none when asGiven
  bool asGiven = false;           // an ASCII path found as it was given
  bool complete = false;          // every component exists
  std::string native;
  std::optional<struct stat> found;  // what lstat saw at native, when the path exists as given
};

bool IsSeparator(BYTE b) { return b == '\\' || b == '/'; }

icu::UnicodeString Folded(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  s.foldCase();
  return s;
}

bool Exists(const std::string& native, struct stat* seen = nullptr) {
  struct stat st;
  return lstat(native.c_str(), seen != nullptr ? seen : &st) == 0;
}

bool IsAsciiName(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Simple case folding between two ASCII names: A-Z alone.
bool SameAsciiFolded(std::string_view a, std::string_view b) {
  const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return folded(x) == folded(y); });
}

// The on-disk spelling of name in folder, or empty.
std::string MatchInFolder(const std::string& folder, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (!dir) return {};
  // ICU folds only where a name outside ASCII takes part: such a name can
  // fold into ASCII (the Kelvin sign into "k").
  const bool asciiName = IsAsciiName(name);
  std::optional<icu::UnicodeString> want;
  std::string best;
  while (dirent* e = readdir(dir.get())) {
    std::string_view candidate(e->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (asciiName && IsAsciiName(candidate)) {
      if (!SameAsciiFolded(candidate, name)) continue;
    } else {
      if (!want) want = Folded(name);
      if (Folded(candidate) != *want) continue;
    }
    if (best.empty() || candidate < best) best = candidate;
  }
  return best;
}

std::optional<Resolved> Resolve(std::string_view path) {
  Resolved r;
  // An ASCII path that exists as given, which is what most paths are, is
  // found without splitting it: its native form is itself with each run of
  // separators made one "/".
  const bool ascii = IsAsciiName(path);
  if (ascii) {
    std::string native;
    native.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
      if (!IsSeparator(static_cast<BYTE>(path[i])))
        native += path[i];
      else if (i == 0 || !IsSeparator(static_cast<BYTE>(path[i - 1])))
        native += '/';
    }
    if (struct stat st; Exists(native, &st)) {
      r.complete = true;
      r.asGiven = true;
      r.native = std::move(native);
      r.found = st;
      return r;
    }
  }
  const auto* p = reinterpret_cast<const BYTE*>(path.data());
  const size_t n = path.size();
  size_t i = 0;
  while (i < n && IsSeparator(p[i])) r.leading += static_cast<char>(p[i++]);
  while (i < n) {
    Segment seg;
    const size_t start = i;
    while (i < n && !IsSeparator(p[i])) i += CharBytes(path, i);
    seg.text.assign(path.substr(start, std::min(i, n) - start));
    const size_t separators = i;
    while (i < n && IsSeparator(p[i])) ++i;
    if (i > separators) seg.separators.assign(path.substr(separators, i - separators));
    r.segments.push_back(std::move(seg));
  }

  std::string native = r.leading.empty() ? "" : "/";
  size_t parentLength = 0;  // of native before its last component
  for (Segment& seg : r.segments) {
    auto utf8 = Cp932ToUtf8(seg.text);
    if (!utf8) return std::nullopt;
    seg.native = std::move(*utf8);
    parentLength = native.size();
    native += seg.native;
    if (!seg.separators.empty()) native += '/';
  }
  // A path that exists as given has every component spelt as on disk: one
  // call instead of one per component, which is what most paths cost.
  if (struct stat st; !ascii && Exists(native, &st)) {
    r.complete = true;
    r.native = std::move(native);
    r.found = st;
    return r;
  }
  // So has the folder of a name that is missing from it as given (a file
  // about to be made, a setting that is not there): only that name is looked
  // for in it.
  size_t spelt = 0;  // the leading components known to exist as given
  if (r.segments.size() > 1 && Exists(native.substr(0, parentLength))) spelt = r.segments.size() - 1;

  native.clear();
  if (!r.leading.empty()) native += '/';
  bool resolving = true;
  bool asGiven = true;  // native so far is spelt as the path gave it
  for (size_t index = 0; index < r.segments.size(); ++index) {
    Segment& seg = r.segments[index];
    if (resolving && index >= spelt && seg.native != "." && seg.native != "..") {
      // The whole path as given is known to be missing.
      const bool missing = asGiven && index + 1 == r.segments.size() && seg.separators.empty();
      if (missing || !Exists(native + seg.native)) {
        std::string match = MatchInFolder(native, seg.native);
        if (match.empty()) {
          resolving = false;
        } else {
          seg.native = std::move(match);
          asGiven = false;
        }
      }
    }
    native += seg.native;
    if (!seg.separators.empty()) native += '/';
  }
  r.complete = resolving;
  r.native = std::move(native);
  return r;
}

std::optional<std::string> Native(const char* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  return NativePath(path);
}

int Fd(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

// A descriptor of this file's own calls, owned as every handle is (a handle
// is a descriptor here; -1 is INVALID_HANDLE_VALUE).
File Own(int fd) { return File(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd))); }

// The folder that holds a native path.
std::string FolderOfNative(const std::string& native) {
  const size_t slash = native.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
}

// Writes the folder that holds native to disk, so that a rename there lasts.
bool SyncFolderOf(const std::string& native) {
  const File folder = Own(open(FolderOfNative(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return false;
  return fsync(Fd(folder.Get())) == 0 || errno == EINVAL;
}

bool Fail(int err) {
  SetLastError(ErrorFromErrno(err));
  return false;
}

// True, with Windows' error, when a folder stands where a file is to replace
// whatever has the name: Windows never replaces a folder by a file.
bool FolderInTheWay(const std::string& native) {
  struct stat st;
  if (stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

// A replacement takes over the replaced file's mode, and its group where this
// user may give it, so that the group's programs that read the old file still
// read the new one. Nothing when no regular file is replaced.
void TakeOverModeOf(const std::string& replaced, int fd) {
  struct stat old, now;
  if (lstat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode) || fstat(fd, &now) != 0) return;
  if (now.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // not a group of this user: the new file keeps the user's
  }
  if ((now.st_mode & 07777) != (old.st_mode & 07777)) fchmod(fd, old.st_mode & 07777);
}

FILETIME FromTimespec(const timespec& ts) {
  const std::int64_t ticks = (static_cast<std::int64_t>(ts.tv_sec) + 11644473600LL) * 10000000LL + ts.tv_nsec / 100;
  const auto u = static_cast<std::uint64_t>(ticks);
  return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

std::int64_t Ticks(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

DWORD AttributesOf(const struct stat& st, std::string_view name) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode))
    a |= FILE_ATTRIBUTE_DIRECTORY;
  else
    a |= FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & S_IWUSR) == 0) a |= FILE_ATTRIBUTE_READONLY;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

std::string_view BaseName(std::string_view native) {
  while (native.size() > 1 && native.back() == '/') native.remove_suffix(1);
  const size_t slash = native.rfind('/');
  return slash == std::string_view::npos ? native : native.substr(slash + 1);
}

// Windows wildcards over case-folded UTF-16: "*" any run, "?" one character.
bool WildcardMatch(const icu::UnicodeString& pattern, const icu::UnicodeString& name) {
  int32_t p = 0, s = 0, star = -1, mark = 0;
  while (s < name.length()) {
    if (p < pattern.length() && (pattern[p] == u'?' || pattern[p] == name[s])) {
      ++p;
      ++s;
    } else if (p < pattern.length() && pattern[p] == u'*') {
      star = p++;
      mark = s;
    } else if (star >= 0) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.length() && pattern[p] == u'*') ++p;
  return p == pattern.length();
}

// seen: what lstat has just said of native, when the caller asked it.
std::optional<WIN32_FIND_DATAA> Describe(const std::string& native, std::string_view name,
                                         const std::optional<struct stat>& seen = std::nullopt) {
  struct stat st;
  if (seen)
    st = *seen;
  else if (lstat(native.c_str(), &st) != 0)
    return std::nullopt;
  DWORD extra = 0;
  if (S_ISLNK(st.st_mode)) {
    // A link is described by its target, except that a link to a folder is
    // never a folder here: removing a tree must not follow it.
    struct stat target;
    if (stat(native.c_str(), &target) == 0 && !S_ISDIR(target.st_mode))
      st = target;
    else
      extra = FILE_ATTRIBUTE_REPARSE_POINT;
  }
  auto cp = Utf8ToCp932(name);
  if (!cp) return std::nullopt;
  WIN32_FIND_DATAA d;
  d.dwFileAttributes = AttributesOf(st, name) | extra;
  d.ftLastWriteTime = FromTimespec(st.st_mtim);
  d.cFileName = std::move(*cp);
  return d;
}

// The length of the folder part of a Windows-form path: up to and including
// its last single-byte separator.
size_t FolderPartLength(std::string_view path) { return LengthThroughLast(path, "\\/"); }

// Not the default device, which asks the processor first (TempFiles.cpp).
std::minstd_rand& TempNumbers() {
  thread_local std::minstd_rand rng(std::random_device("getentropy")());
  return rng;
}

bool EndsWithSeparator(std::string_view path) {
  const size_t len = FolderPartLength(path);
  return len != 0 && len == path.size();
}

}  // namespace

std::optional<std::string> NativePath(std::string_view path) {
  auto r = Resolve(path);
  if (!r) return std::nullopt;
  return std::move(r->native);
}

std::optional<std::string> WindowsPath(std::string_view native) {
  auto cp = Utf8ToCp932(native);
  if (!cp) return std::nullopt;
  std::replace(cp->begin(), cp->end(), '/', '\\');  // 0x2F is never a trail byte
  return cp;
}

DWORD GetFileAttributesA(const char* path) {
  auto native = Native(path);
  if (!native) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(native->c_str(), &st) != 0) {
    Fail(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st, BaseName(*native));
}

bool SetFileAttributesA(const char* path, DWORD attributes) {
  auto native = Native(path);
  if (!native) return false;
  struct stat st;
  if (stat(native->c_str(), &st) != 0) return Fail(errno);
  if (S_ISDIR(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  if (chmod(native->c_str(), mode) != 0) return Fail(errno);
  return true;
}

bool IsPrivateFile(const char* path) {
  auto native = Native(path);
  if (!native) return false;
  struct stat st;
  if (stat(native->c_str(), &st) != 0) return Fail(errno);
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool CreateDirectoryA(const char* path) {
  auto native = Native(path);
  if (!native) return false;
  if (mkdir(native->c_str(), 0777) != 0) {
    if (errno == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    return Fail(errno);
  }
  return true;
}

bool RemoveDirectoryA(const char* path) {
  auto native = Native(path);
  if (!native) return false;
  if (rmdir(native->c_str()) != 0) return Fail(errno == EEXIST ? ENOTEMPTY : errno);
  return true;
}

bool DeleteFileA(const char* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const auto r = Resolve(path);
  if (!r) return false;
  const std::string& native = r->native;
  struct stat st;
  if (r->found)
    st = *r->found;
  else if (lstat(native.c_str(), &st) != 0)
    return Fail(errno);
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (unlink(native.c_str()) != 0) return Fail(errno);
  return true;
}

bool MoveFileA(const char* from, const char* to) {
  auto src = Native(from);
  if (!src) return false;
  auto dst = Native(to);
  if (!dst) return false;
  if (renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, dst->c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Fail(errno);
  // File systems without RENAME_NOREPLACE: a hard link fails when the name is taken.
  if (link(src->c_str(), dst->c_str()) != 0) return Fail(errno);
  unlink(src->c_str());
  return true;
}

bool MoveFileExA(const char* from, const char* to, DWORD flags) {
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
    if (!MoveFileA(from, to)) return false;
  } else {
    auto src = Native(from);
    if (!src) return false;
    auto dst = Native(to);
    if (!dst) return false;
    if (FolderInTheWay(*dst)) return false;
    if (const File replacing = Own(open(src->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        replacing.Valid())
      TakeOverModeOf(*dst, Fd(replacing.Get()));
    if (rename(src->c_str(), dst->c_str()) != 0) return Fail(errno);
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    auto dst = Native(to);
    if (!dst) return false;
    if (!SyncFolderOf(*dst)) return Fail(errno);
  }
  return true;
}

DWORD GetLongPathNameA(const char* path, char* buffer, DWORD size) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto r = Resolve(path);
  if (!r) return 0;
  if (!r->complete || (!r->found && !Exists(r->native))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::string out = r->asGiven ? std::string(path) : r->leading;
  for (const Segment& seg : r->segments) {
    auto cp = Utf8ToCp932(seg.native);
    if (!cp) return 0;
    out += *cp;
    out += seg.separators;
  }
  if (buffer == nullptr || out.size() + 1 > size) return static_cast<DWORD>(out.size() + 1);
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return static_cast<DWORD>(out.size());
}

DWORD GetTempPathA(DWORD size, char* buffer) {
  const char* env = std::getenv("TMPDIR");
  std::string native = env != nullptr && *env != '\0' ? env : "/tmp";
  auto path = WindowsPath(native);
  if (!path) return 0;
  if (!EndsWithSeparator(*path)) *path += '\\';
  if (buffer == nullptr || path->size() + 1 > size) return static_cast<DWORD>(path->size() + 1);
  std::memcpy(buffer, path->c_str(), path->size() + 1);
  return static_cast<DWORD>(path->size());
}

HANDLE FindFirstFileA(const char* path, WIN32_FIND_DATAA* data) {
  if (path == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string_view full(path);
  const size_t folderLen = FolderPartLength(full);
  const std::string_view pattern = full.substr(folderLen);
  std::vector<WIN32_FIND_DATAA> entries;
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    auto r = Resolve(full);
    if (!r) return INVALID_HANDLE_VALUE;
    if (!pattern.empty() && r->complete) {
      if (auto d = Describe(r->native, BaseName(r->native), r->found)) entries.push_back(std::move(*d));
    }
  } else {
    auto folder = NativePath(full.substr(0, folderLen));
    auto patternUtf8 = Cp932ToUtf8(pattern);
    if (!folder || !patternUtf8) return INVALID_HANDLE_VALUE;
    const icu::UnicodeString want = Folded(*patternUtf8 == "*.*" ? "*" : *patternUtf8);
    const std::string dirName = folder->empty() ? "." : *folder;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dirName.c_str()), closedir);
    if (!dir) {
      Fail(errno);
      return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir.get())) {
      if (WildcardMatch(want, Folded(e->d_name))) names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = dirName.back() == '/' ? dirName : dirName + "/";
    for (const std::string& name : names) {
      if (auto d = Describe(prefix + name, name)) entries.push_back(std::move(*d));
    }
  }
  return OpenFind(std::move(entries), data);
}

bool FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (utc == nullptr || local == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const auto shifted = static_cast<std::uint64_t>(Ticks(*utc) + static_cast<std::int64_t>(tm.tm_gmtoff) * 10000000LL);
  *local = FILETIME{static_cast<DWORD>(shifted & 0xFFFFFFFFu), static_cast<DWORD>(shifted >> 32)};
  return true;
}

bool FileTimeToDosDateTime(const FILETIME* time, WORD* date, WORD* dosTime) {
  if (time == nullptr || date == nullptr || dosTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::time_t seconds = static_cast<std::time_t>(Ticks(*time) / 10000000LL - 11644473600LL);
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *date = static_cast<WORD>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *dosTime = static_cast<WORD>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return true;
}

namespace {

// Opens the file that probe (an O_PATH descriptor on native) looked at, with
// flags: the same file whatever the name holds by now. Without /proc the name
// is opened again, without waiting, and must still be that file.
int Reopen(int probe, const std::string& native, const struct stat& looked, int flags, bool truncate) {
  const std::string self = "/proc/self/fd/" + std::to_string(probe);
  int fd = open(self.c_str(), flags | (truncate ? O_TRUNC : 0));
  if (fd >= 0 || errno != ENOENT || access("/proc/self", F_OK) == 0) return fd;
  fd = open(native.c_str(), flags | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_dev != looked.st_dev || now.st_ino != looked.st_ino ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (truncate && ftruncate(fd, 0) != 0)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace

HANDLE CreateFileA(const char* path, DWORD access, DWORD disposition, DWORD options) {
  auto native = Native(path);
  if (!native) return INVALID_HANDLE_VALUE;
  const bool noFollow = options & FILE_FLAG_OPEN_REPARSE_POINT, anyType = options & FILE_FLAG_ANY_FILE_TYPE;
  const bool reading = access & GENERIC_READ, writing = access & GENERIC_WRITE;
  const int flags = O_CLOEXEC | O_NOCTTY | (reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY);
  if (disposition != CREATE_NEW && disposition != CREATE_ALWAYS && disposition != OPEN_EXISTING &&
      disposition != OPEN_ALWAYS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // A new name is always a new regular file, and O_EXCL never follows a link.
  if (disposition == CREATE_NEW) {
    File made = Own(open(native->c_str(), flags | O_CREAT | O_EXCL, 0666));
    if (!made.Valid()) Fail(errno);
    return made.Release();
  }
  for (int attempt = 0;; ++attempt) {
    // What the name holds is looked at before it is opened: opening a device
    // can do something (a terminal, a tape), and opening a FIFO waits.
    const File probe = Own(open(native->c_str(), O_PATH | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)));
    if (!probe.Valid()) {
      if (errno != ENOENT || disposition == OPEN_EXISTING) {
        Fail(errno);
        return INVALID_HANDLE_VALUE;
      }
      File made = Own(open(native->c_str(), flags | O_CREAT | O_EXCL, 0666));
      if (made.Valid()) return made.Release();
      // Made by someone else meanwhile: looked at like any existing name.
      if (errno != EEXIST || attempt >= 100) {
        Fail(errno);
        return INVALID_HANDLE_VALUE;
      }
      continue;
    }
    struct stat st;
    if (fstat(Fd(probe.Get()), &st) != 0) {
      Fail(errno);
      return INVALID_HANDLE_VALUE;
    }
    if (S_ISLNK(st.st_mode)) {  // only without following
      Fail(ELOOP);
      return INVALID_HANDLE_VALUE;
    }
    // A folder, or what has no counterpart among the files of a Windows
    // folder: refused as Windows refuses what is not a file.
    if (S_ISDIR(st.st_mode) || (!S_ISREG(st.st_mode) && !anyType)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    const bool truncate = disposition == CREATE_ALWAYS && S_ISREG(st.st_mode);
    File file = Own(Reopen(Fd(probe.Get()), *native, st, flags, truncate));
    if (!file.Valid()) {
      Fail(errno);
      return INVALID_HANDLE_VALUE;
    }
    return file.Release();
  }
}

bool WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  if (written) *written = 0;
  const auto* p = static_cast<const char*>(data);
  DWORD done = 0;
  while (done < size) {
    const ssize_t n = write(Fd(file), p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = done;
      return Fail(errno);
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return true;
}

bool ReadFile(HANDLE file, void* data, DWORD size, DWORD* read) {
  if (read) *read = 0;
  for (;;) {
    const ssize_t n = ::read(Fd(file), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (read) *read = static_cast<DWORD>(n);
    return true;
  }
}

bool ReadFileAt(HANDLE file, std::int64_t offset, void* data, DWORD size, DWORD* read) {
  if (read) *read = 0;
  auto* p = static_cast<char*>(data);
  DWORD done = 0;
  while (done < size) {
    const ssize_t n = pread(Fd(file), p + done, size - done, static_cast<off_t>(offset) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno);
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  return true;
}

bool FlushFileBuffers(HANDLE file) {
  if (fsync(Fd(file)) != 0 && errno != EINVAL) return Fail(errno);
  return true;
}

bool SetEndOfFile(HANDLE file) {
  const off_t at = lseek(Fd(file), 0, SEEK_CUR);
  if (at < 0 || ftruncate(Fd(file), at) != 0) return Fail(errno);
  return true;
}

DWORD GetFileType(HANDLE file) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) {
    Fail(errno);
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(ERROR_SUCCESS);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

bool SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* newPosition, DWORD method) {
  const int whence = method == FILE_BEGIN     ? SEEK_SET
                     : method == FILE_CURRENT ? SEEK_CUR
                     : method == FILE_END     ? SEEK_END
                                              : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const off_t pos = lseek(Fd(file), static_cast<off_t>(distance), whence);
  if (pos < 0) return Fail(errno);
  if (newPosition) *newPosition = pos;
  return true;
}

bool GetFileSizeEx(HANDLE file, std::int64_t* size) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return Fail(errno);
  if (size) *size = st.st_size;
  return true;
}

HANDLE GetStdHandle(DWORD which) {
  switch (which) {
    case STD_INPUT_HANDLE: return reinterpret_cast<HANDLE>(static_cast<intptr_t>(0));
    case STD_OUTPUT_HANDLE: return reinterpret_cast<HANDLE>(static_cast<intptr_t>(1));
    case STD_ERROR_HANDLE: return reinterpret_cast<HANDLE>(static_cast<intptr_t>(2));
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
}

bool IsConsoleHandle(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && isatty(Fd(handle)) == 1; }

bool GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  struct stat st;
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (fstat(Fd(file), &st) != 0) return Fail(errno);
  const auto ino = static_cast<std::uint64_t>(st.st_ino);
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  info->nFileIndexHigh = static_cast<DWORD>(ino >> 32);
  info->nFileIndexLow = static_cast<DWORD>(ino & 0xFFFFFFFFu);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  return true;
}

bool GetFileLinkCount(HANDLE file, DWORD* links) {
  if (links == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  *links = info.nNumberOfLinks;
  return true;
}

namespace {
bool anonymousFiles = true;
}  // namespace

HANDLE CreateAnonymousFileA(const char* folder) {
  if (!anonymousFiles) {
    Fail(EOPNOTSUPP);
    return INVALID_HANDLE_VALUE;
  }
  auto native = Native(folder);
  if (!native) return INVALID_HANDLE_VALUE;
  // An empty folder is no folder: never the current one by accident.
  if (native->empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const int fd = open(native->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  // Held until the handle closes: a link name whose file nobody holds locked
  // was left by a process that died (see RemoveDeadLinks).
  flock(fd, LOCK_EX | LOCK_NB);
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

bool LockFileEx(HANDLE file, DWORD flags) {
  const int operation =
      ((flags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH) | ((flags & LOCKFILE_FAIL_IMMEDIATELY) ? LOCK_NB : 0);
  while (flock(Fd(file), operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      SetLastError(ERROR_LOCK_VIOLATION);
      return false;
    }
    return Fail(errno);
  }
  return true;
}

bool UnlockFile(HANDLE file) {
  if (flock(Fd(file), LOCK_UN) != 0) return Fail(errno);
  return true;
}

HANDLE OpenFolderLockA(const char* folder) {
  auto native = Native(folder);
  if (!native) return INVALID_HANDLE_VALUE;
  // flock locks a folder's descriptor as it locks a file's.
  File file = Own(open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!file.Valid()) Fail(errno);
  return file.Release();
}

namespace {

constexpr const char* kLinkMark = ".~";

// Removes "<name>.~<digits>" in folder where the file is locked by no one: the
// short-lived name of a process killed between naming its file and renaming
// it over name. A live writer holds its lock, so its name is never touched.
void RemoveDeadLinks(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return;
  const std::string prefix = name + kLinkMark;
  while (const dirent* e = readdir(dir.get())) {
    const std::string_view entry = e->d_name;
    if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix ||
        !std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const std::string path = folder + "/" + std::string(entry);
    const File link = Own(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!link.Valid()) continue;
    const int fd = Fd(link.Get());
    struct stat held, named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
        S_ISREG(held.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      unlink(path.c_str());
  }
}

}  // namespace

bool CommitAnonymousFileA(HANDLE file, const char* target) {
  auto native = Native(target);
  if (!native) return false;
  if (FolderInTheWay(*native)) return false;
  TakeOverModeOf(*native, Fd(file));
  const std::string self = "/proc/self/fd/" + std::to_string(Fd(file));
  // A name of its own first (linkat cannot replace), then one rename over the
  // target: a crash in between leaves at most this short-lived name, which the
  // next commit to the same target removes.
  std::string linkName;
  for (int attempt = 0;; ++attempt) {
    linkName = *native + kLinkMark + std::to_string(TempNumbers()() % 0xFFFFFF);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linkName.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    if (errno != EEXIST || attempt > 100) return Fail(errno);
  }
  if (rename(linkName.c_str(), native->c_str()) != 0) {
    const int err = errno;
    unlink(linkName.c_str());
    return Fail(err);
  }
  // The rename is done; a folder that cannot be synced only delays its durability.
  SyncFolderOf(*native);
  // After the flush, which then neither waits for this search of the folder
  // nor for the removals it may make.
  const size_t slash = native->rfind('/');
  RemoveDeadLinks(FolderOfNative(*native), slash == std::string::npos ? *native : native->substr(slash + 1));
  return true;
}

bool CloseHandle(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (close(Fd(file)) != 0) return Fail(errno);
  return true;
}

namespace testing {
void SetAnonymousFiles(bool available) { anonymousFiles = available; }
}  // namespace testing

}  // namespace win
