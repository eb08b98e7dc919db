// Where kzsql's text goes: standard output, or the file named with -o. The
// file is written beside its target by the replacing writer and takes the
// target's place only when the run ended well; a failed run leaves the target
// as it was, and a link at the target's name is replaced, never followed. A
// device named there (/dev/null) is written directly. Text gathers in a
// buffer and goes out in large writes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/win/File.h"
#include "platform/win/ReplacingFile.h"

namespace kzsql {

// The reader of standard output went away (a closed pipe, SIGPIPE ignored):
// nobody is left to tell, and the run ends quietly.
struct OutputClosed {};

class Output {
 public:
  static constexpr size_t kChunk = 1 << 16;

  // Standard output.
  Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Sends the output to the file name (UTF-8) instead. Raises
  // std::runtime_error when it cannot be made.
  void OpenFile(const std::string& name);

  // Rows are made in the buffer itself, so that a row cut short can be taken
  // back out; FlushIfFull then lets it go.
  std::string& Buffer() { return pending_; }
  void Write(std::string_view s) {
    pending_ += s;
    FlushIfFull();
  }
  // Raises OutputClosed.
  void FlushIfFull() {
    if (pending_.size() >= kChunk) Flush();
  }

  // Ends the output: what is held goes out, and with succeeded the file takes
  // its target's place (else it is dropped). False, with the reason in
  // error, when the output did not reach its destination (a full disk).
  // Raises OutputClosed.
  bool Finish(bool succeeded, std::string& error);

 private:
  void Flush();

  std::string pending_;
  std::string target_;  // the -o file; empty for standard output
  win::ReplacingFile file_;
  std::string failure_;  // the first write that failed
};

}  // namespace kzsql
