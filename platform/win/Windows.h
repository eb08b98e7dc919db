// The part of the Windows API that the system uses, realised on Linux.
// System files: posix/ and windows/ realise it under the same file names; the
// files beside this header are what both systems share.
//
// Strings given to and returned by these functions are the system's byte
// strings: code page 932 text, paths in Windows form ("\" separators). At the
// operating-system call a path becomes a native one: every single-byte "\"
// turns into "/", the bytes go from code page 932 to UTF-8, and each component
// is resolved without regard to letter case, as Windows resolves names.
//
// Functions report failure the Windows way, through their result and
// GetLastError(); nothing here throws. The last error is per thread.
//
// On Windows the same declarations are the system's own calls
// (platform/win/windows/): every string goes through the wide functions after
// an explicit conversion with code page 932, so the ANSI code page never
// matters. A native path there is the UTF-8 form with "/" between components;
// what the notes below say of POSIX (modes, TMPDIR, /proc) reads as its
// Windows counterpart (security descriptors, the user's temporary folder,
// the module's file name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace win {

using BOOL = bool;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LCID = std::uint32_t;
using HANDLE = void*;

inline constexpr DWORD MAX_PATH = 260;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(-1);

// Error codes (GetLastError). An operating-system error without a Windows
// counterpart is reported as kErrnoBase + errno.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD kErrnoBase = 0x20000000;

DWORD GetLastError();
void SetLastError(DWORD code);
// The Windows error code for an errno value.
DWORD ErrorFromErrno(int err);
// The system message text of an error code (FormatMessage), in code page 932,
// without a trailing line break.
std::string SystemErrorMessage(DWORD code);

// --- Code page 932 -------------------------------------------------------

// True for the lead bytes of code page 932: 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsDBCSLeadByte(BYTE b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Conversions between code page 932 (Microsoft's table, NEC and IBM
// extensions included, 0x80, 0xA0 and 0xFD-0xFF as U+0080, U+F8F0 and
// U+F8F1-U+F8F3) and UTF-8, the same on every system. Empty, with
// ERROR_NO_UNICODE_TRANSLATION, when the text has a byte sequence that the
// other side cannot represent; nothing is ever replaced by "?" or by another
// character: code page 932 text is made only when it reads back as the same
// characters (U+00A5 and U+301C are refused, not made "\" and U+FF5E).
std::optional<std::string> Cp932ToUtf8(std::string_view text);
std::optional<std::string> Utf8ToCp932(std::string_view text);

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr DWORD LCMAP_LOWERCASE = 0x00000100;
inline constexpr DWORD LCMAP_UPPERCASE = 0x00000200;

// Maps src under the system default locale (Japanese). Supports
// LCMAP_LOWERCASE and LCMAP_UPPERCASE: ASCII letters and the double-byte
// letters whose other case is in code page 932 (full-width Latin, Greek,
// Cyrillic, Roman numerals) map; kana, digits and every byte sequence that is
// not a character stay as they are. srcLen -1 means "up to the zero byte",
// which is then mapped too. dstLen 0 asks for the size needed. Returns the
// number of bytes written (or needed), 0 on failure.
int LCMapStringA(LCID locale, DWORD flags, const char* src, int srcLen, char* dst, int dstLen);

// --- Paths and files -----------------------------------------------------

// The native path for a Windows-form path, each existing component spelt as
// on disk (exact name first, else the one entry that matches without regard
// to case; when several do, the first in byte order). Components below the
// first one that does not exist stay as given. Empty, with
// ERROR_NO_UNICODE_TRANSLATION, when the path is not valid code page 932.
std::optional<std::string> NativePath(std::string_view path);

// The Windows form of a native path: UTF-8 to code page 932, "/" to "\".
std::optional<std::string> WindowsPath(std::string_view native);

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;  // a symbolic link
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Attributes: DIRECTORY for folders, READONLY when the owner may not write,
// HIDDEN for names that begin with ".", ARCHIVE for other files.
DWORD GetFileAttributesA(const char* path);
// READONLY takes or gives back the write permission of a file; the other
// attributes have no rendering here and are accepted as they are.
BOOL SetFileAttributesA(const char* path, DWORD attributes);

BOOL CreateDirectoryA(const char* path);           // one level; the parent must exist
BOOL RemoveDirectoryA(const char* path);           // only when empty
BOOL DeleteFileA(const char* path);                // not folders, not read-only files
BOOL MoveFileA(const char* from, const char* to);  // never replaces an existing entry

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
// With MOVEFILE_REPLACE_EXISTING the destination is replaced in one step
// (rename); MOVEFILE_WRITE_THROUGH returns only when the move is on disk.
BOOL MoveFileExA(const char* from, const char* to, DWORD flags);

// A file without a name in folder (opened for reading and writing), so that a
// process that dies while writing it leaves nothing behind. INVALID_HANDLE_VALUE
// when the file system cannot make one (the caller then uses a named file).
HANDLE CreateAnonymousFileA(const char* folder);
// Names the anonymous file target, replacing a file of that name in one step,
// and waits until the name is on disk. The handle stays open. A process killed
// inside this call can leave "<target>.~<digits>"; the next commit to the same
// target removes such names when no live process holds their file.
BOOL CommitAnonymousFileA(HANDLE file, const char* target);

inline constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
inline constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;
// Locks the whole open file for as long as the handle stays open (the lock
// goes with the last handle, also when the process dies): exclusive with
// LOCKFILE_EXCLUSIVE_LOCK, else shared. Without LOCKFILE_FAIL_IMMEDIATELY it
// waits; with it a lock held elsewhere fails with ERROR_LOCK_VIOLATION.
BOOL LockFileEx(HANDLE file, DWORD flags);
// Gives the lock back, the handle stays open.
BOOL UnlockFile(HANDLE file);
// A handle on which LockFileEx and UnlockFile lock a whole folder, for the
// processes that share it to take turns: the folder itself where folders can
// be locked (POSIX), else the hidden file "<folder>\_LCK_", made when missing,
// never removed, and kept from deletion while anyone holds it (Windows locks
// byte ranges of files only). INVALID_HANDLE_VALUE, with the last error, when
// folder is not an existing folder or cannot be opened.
HANDLE OpenFolderLockA(const char* folder);

// True for a regular file that belongs to the user running the process and
// that nobody else may read or write (the rule for files holding secrets).
bool IsPrivateFile(const char* path);

// The folder inside base (Windows form) that belongs to the running user
// alone: "<base>kz-<uid>\", made with mode 0700 when missing and checked on
// every call (a real folder, not a link, owned by the user, no access for
// anyone else). When that name is taken by anything that fails the check, a
// fresh folder "<base>kz-<uid>-XXXXXX\" of mode 0700 serves this process
// instead and is removed with its contents when the process ends. Ends in
// "\"; empty, with the last error, when no such folder can be had.
std::string UserWorkFolderA(const char* base);

// Deletes the files in the folder, its subfolders too when recurse, and the
// folder itself when removeFolder, working relative to the opened folder: a
// symbolic link is removed, never followed, and a path whose last component
// is a link deletes nothing. Read-only files stay. False with the last error
// when the folder cannot be opened, or cannot be removed when asked to.
BOOL DeleteFolderTreeA(const char* path, bool recurse, bool removeFolder);

// Long path name: the on-disk spelling of every component of an existing
// path, separators kept as given. With a buffer too small (or none) returns
// the size needed including the terminating zero; otherwise the length
// written. 0 when the path does not exist.
DWORD GetLongPathNameA(const char* path, char* buffer, DWORD size);

// The temporary folder, ending in "\": TMPDIR, else /tmp. Returns the length
// written, or the size needed (terminating zero included) when it does not fit.
DWORD GetTempPathA(DWORD size, char* buffer);

// Creates a new empty file "<path>\<pre><hex>.tmp" (pre: the first three
// characters of prefix; hex: a hexadecimal number of up to four digits) with
// O_EXCL and writes its name into buffer (MAX_PATH bytes). unique must be 0
// (the only form the system uses). Returns the number used, 0 on failure.
UINT GetTempFileNameA(const char* path, const char* prefix, UINT unique, char* buffer);

struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes = 0;
  FILETIME ftLastWriteTime;  // UTC
  std::string cFileName;     // code page 932
};

// Directory search over "folder\pattern"; the pattern may hold "*" and "?"
// and matches without regard to case ("*.*" matches every name). Entries
// whose names code page 932 cannot represent are not listed.
HANDLE FindFirstFileA(const char* path, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE find);

// UTC to local time with the offset in force now, as Windows does.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
// Packs a file time into DOS date and time; false outside 1980 to 2107.
BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* date, WORD* dosTime);

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;  // opens, or creates when missing; never truncates

inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
// Ours: a device or a pipe that the name holds is opened as it stands.
inline constexpr DWORD FILE_FLAG_ANY_FILE_TYPE = 0x00000100;
// File handles over file descriptors. With FILE_FLAG_OPEN_REPARSE_POINT a
// symbolic link in the last component is not followed: the call fails.
// What is not a regular file (a device, a FIFO, a socket) is refused with
// ERROR_ACCESS_DENIED, on Linux before it is opened (opening a device can do
// something, a FIFO waits): a folder of the system's files holds nothing else.
// FILE_FLAG_ANY_FILE_TYPE is for what a user names (an input may be a pipe,
// an output a device); a folder is refused either way.
HANDLE CreateFileA(const char* path, DWORD access, DWORD disposition, DWORD flags = 0);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written);
BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read);
// ReadFile at a given offset (an OVERLAPPED offset on Windows): handles shared
// between threads read without a seek in between. Fewer bytes than asked only
// at the end of the file.
BOOL ReadFileAt(HANDLE file, std::int64_t offset, void* data, DWORD size, DWORD* read);
BOOL FlushFileBuffers(HANDLE file);
// Ends the file at its file position.
BOOL SetEndOfFile(HANDLE file);
BOOL CloseHandle(HANDLE file);

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;  // a regular file (or a folder)
inline constexpr DWORD FILE_TYPE_CHAR = 2;  // a device: on Linux also a block device
inline constexpr DWORD FILE_TYPE_PIPE = 3;  // a pipe, a FIFO or a socket
DWORD GetFileType(HANDLE file);

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
BOOL SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* newPosition, DWORD method);
BOOL GetFileSizeEx(HANDLE file, std::int64_t* size);

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
// The process's standard handles; never closed by the caller.
HANDLE GetStdHandle(DWORD which);
// True when the handle is a terminal (a console, on Windows).
bool IsConsoleHandle(HANDLE handle);

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwVolumeSerialNumber = 0;
  DWORD nFileIndexHigh = 0;
  DWORD nFileIndexLow = 0;
  DWORD nNumberOfLinks = 0;  // the file's names (hard links)
};
// The identity of an open file: two handles on one file give equal figures.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
// The number of names (hard links) of an open file alone: the identity asks
// the volume for its serial number too, which Wine answers from another
// process (about a millisecond).
BOOL GetFileLinkCount(HANDLE file, DWORD* links);

// --- Process -------------------------------------------------------------

// The executable's full path in Windows form (module must be null).
DWORD GetModuleFileNameA(void* module, char* buffer, DWORD size);

void Sleep(DWORD milliseconds);

// Overwrites memory that held a secret, in a way the compiler cannot drop.
void SecureZeroMemory(void* data, std::size_t size);
// Keeps this process's memory out of core dumps and away from other
// processes of the same user (it cannot be undone): called by whatever comes
// to hold a secret such as the session password.
void ProtectProcessMemory();
// True once ProtectProcessMemory has taken effect.
bool ProcessMemoryProtected();

// Switches for tests: they replace what the process would otherwise see.
namespace testing {
// An executable path in Windows form; empty restores the real one.
void SetModuleFileName(std::string path);
// Called instead of sleeping; nullptr restores real sleeping.
void SetSleepHook(std::function<void(DWORD)> hook);
// Makes GetTempFileNameA of this thread count up from number instead of
// starting at a random one; 0 restores random starts.
void SetNextTempNumber(UINT number);
// false: CreateAnonymousFileA fails as on a file system without nameless
// files; true restores it.
void SetAnonymousFiles(bool available);
}  // namespace testing

}  // namespace win
