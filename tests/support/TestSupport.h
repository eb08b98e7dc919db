// Helpers shared by the tests: scratch folders and code page 932 literals.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kztest {

// A fresh folder under the build's temporary folder, removed with its
// contents when the object goes. Native() is the system's path (UTF-8, "/"
// separators also on Windows, where it starts with the drive), Win() the same
// folder in the system's Windows form ending in "\".
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Native() const { return native_; }
  const std::string& Win() const { return win_; }
  // Writes a file (native name relative to the folder) and returns its native path.
  std::string Write(std::string_view relative, std::string_view content = {}) const;
  std::string MakeDir(std::string_view relative) const;

 private:
  std::string native_;
  std::string win_;
};

// What a program run by RunProgram did.
struct ProgramResult {
  int exit = -1;  // the exit status, -1 when it did not exit normally
  std::string out, err;
  bool timedOut = false;  // killed at the time limit
};

// Runs program with args, standard input read from input, standard output
// and error captured; env sets (value) or removes (nullopt) variables in the
// child first. With timeoutSeconds above 0, a program still running then is
// killed (a hang fails its test instead of stopping the suite).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
                         std::string_view input = {}, int timeoutSeconds = 0);

// The whole content of a file (native path); empty when it cannot be read.
std::string ReadFile(const std::string& native);

// UTF-8 to code page 932; fails the test when it cannot be converted.
std::string Sjis(std::string_view utf8);

// The shared sample tables made by an independent writer (native folder), or
// empty when they are not there, in which case the test skips.
std::string MadeHereSamples();

// The running user's own work folder ("kz-<uid>") that the programs make
// inside the native folder base, without a trailing "/".
std::string UserArea(const std::string& base);

// Who may read a file besides its owner.
enum class Readers { OwnerAlone, Group, Everyone };
// Gives the file (an ASCII native path) to its owner alone or lets others
// read it too: the file mode, on Windows the access list. Raises
// std::runtime_error when Windows refuses.
void Share(const std::string& native, Readers readers);

// Sets a file's modification time (seconds since the epoch, UTC).
void SetMTime(const std::string& native, long long seconds);

// Sets (value) or removes (nullopt) a variable of this process's environment.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// The same for the object's lifetime; the variable comes back as it was.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace kztest
