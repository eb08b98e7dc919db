// Path, file and system helpers. Paths are code page 932 byte strings in
// Windows form; a folder path given back ends with "\". The backslash tests
// walk whole characters, so the second byte of a double-byte character (which
// can be 0x5C) is never taken for a separator.
//
// Only SaveTextFile raises; the others report failure through their result
// and show nothing. Single-threaded: WorkFolder caches without a lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The hidden file attribute, for PrepareFolder.
inline constexpr std::uint32_t faHidden = 0x02;

bool FolderExists(std::string_view Path);
// The long (on-disk) form of an existing path; Path itself otherwise.
std::string GetLongPath(std::string_view Path);
// Add true: Path with one trailing "\" ensured ("\" for an empty Path).
// Add false: Path without any trailing "\".
std::string TrailingBackslash(std::string_view Path, bool Add);
// The system's temporary folder, else the executable's folder; ends in "\".
std::string SystemTempFolder();
// The running user's own folder ("kz-<uid>\", mode 0700) inside "Temp\"
// beside the executable when that folder exists at the first call, else
// inside SystemTempFolder; the choice is fixed for the rest of the process,
// the folder is made again and checked on every call (see UserWorkFolderA).
// Empty when no folder of the user's own can be had: nothing must then be
// created anywhere else.
std::string WorkFolder();
// Creates a new, empty, uniquely named file in Folder (the first three
// characters of Prefix, a hexadecimal number, Extension or ".tmp") and
// returns its full name; empty when none could be made.
std::string CreateTempFile(std::string_view Folder, std::string_view Prefix, std::string_view Extension);
// A unique name as CreateTempFile makes it, with no file left behind.
std::string NewTempName(std::string_view Folder, std::string_view Prefix, std::string_view Extension);
// Creates the folder (one level) with Attributes, or with ClearExisting
// empties an existing one and keeps its attributes. Failures are ignored.
void PrepareFolder(std::string_view Path, std::uint32_t Attributes, bool ClearExisting);
// Deletes the files of the folder, its subfolders too when Recurse, and the
// folder itself when RemoveFolder. A lone "\" is never touched; failures are
// ignored. Works relative to the opened folder: symbolic links are removed,
// never followed, also when a name is swapped for one meanwhile, and a Path
// that is itself a link deletes nothing.
void DeleteFolderTree(std::string_view Path, bool Recurse, bool RemoveFolder);
// Writes Text as it is into FileName (created or truncated; a device or a
// pipe that FileName names is written as it stands). Raises
// EInOutError with the system's error code on failure.
void SaveTextFile(std::string_view FileName, std::string_view Text);
// The last-write time of a file as a packed DOS date (high word) and time
// (low word) in local time; -1 for a missing file, a folder, or a time that
// cannot be packed.
std::int32_t FileStamp(std::string_view FileName);
// Sleeps Milliseconds in slices of at most 100 ms, letting the application
// process its messages before each slice.
void WaitProcessingMessages(std::int32_t Milliseconds);
