// A new file written for a target and put in the target's place in one step
// by Commit: whoever opens the target sees the old file or the new one, never
// a part, and a failure or a crash before Commit leaves the target as it was.
//
// Where the file system allows it the new file has no name until Commit, so a
// process killed while writing leaves nothing. Elsewhere it is
// "<target's folder><prefix><hex>.tmp", locked for its life so that a sweep
// can tell it from a dead run's. Commit writes the data through to disk, keeps
// the replaced file's mode and group, and returns once the name is on disk.
// A file that was never committed is removed when the object goes.
//
// Built on the functions of Windows.h alone. Reports the Windows way: false
// and GetLastError(). One object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win/File.h"
#include "platform/win/Windows.h"

namespace win {

class ReplacingFile {
 public:
  // What a target that exists and is not a regular file becomes.
  enum class Special {
    kReplaced,  // a regular file in its place, as for a file the system names
    // Written directly when it is a device or a pipe (what a user who names
    // one means, say /dev/null): Commit then only flushes it, and nothing can
    // be undone. A link or a folder is still never written through.
    kWrittenInto,
  };

  ReplacingFile() = default;
  ~ReplacingFile() { Discard(); }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Opens the new file for target (Windows form); prefix names it when it
  // must have a name (the first three characters count).
  // REQUIRES: !IsOpen()
  bool Open(std::string_view target, std::string_view prefix, Special special = Special::kReplaced);
  bool IsOpen() const { return file_.Valid(); }
  // True when the new file has no name (the file system allows it).
  bool Nameless() const { return IsOpen() && name_.empty() && !direct_; }
  // True when the target itself is written (Special::kWrittenInto).
  bool Direct() const { return IsOpen() && direct_; }
  // The open file, to read back or seek; owned by this object.
  HANDLE Handle() const { return file_.Get(); }

  // Writes all of data at the file position.
  // REQUIRES: IsOpen()
  bool Write(const void* data, std::size_t size);
  // Puts the new file in the target's place; the object is closed afterwards
  // whatever the outcome, and the target is untouched on failure.
  // REQUIRES: IsOpen()
  bool Commit();
  // Closes and removes the new file; the target stays as it was.
  void Discard();

 private:
  std::string target_;
  std::string name_;  // the named new file; empty when nameless
  File file_;
  bool direct_ = false;
};

namespace testing {
// Non-zero: every ReplacingFile::Write fails with this error code, as on a
// full disk; 0 restores writing. Applies to all threads.
void SetReplacingWriteError(DWORD error);
}  // namespace testing

}  // namespace win
