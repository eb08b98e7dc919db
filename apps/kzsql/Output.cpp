/*
 * Collects text in one buffer and passes it on in large pieces to standard output or to a
 * replacing file. OpenFile switches the destination, so it belongs before the first write. The
 * first failed write is remembered, later text is thrown away, and Finish hands the reason to the
 * caller; a closed pipe raises OutputClosed instead.
 */
#include "apps/kzsql/Output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/win/Utf8.h"
#include "platform/win/Windows.h"

namespace kzsql {
namespace {

// What is already there under the name, not following a link.
std::filesystem::file_type TypeAt(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
  const fs::file_type type = fs::symlink_status(path, ec).type();
  // An error reads as nothing there, so that opening the file reports the real reason.
  return ec ? fs::file_type::not_found : type;
}

// Reads the system's last error, so it must be called straight after the call that failed.
std::runtime_error CannotWrite(const std::string& name) {
  return std::runtime_error("cannot write " + name + ": " + win::SystemErrorMessage(win::GetLastError()));
}

}  // namespace

Output::Output() {
  // Static because stdio goes on using the buffer after this object is gone. setvbuf must come
  // before any other use of stdout.
  static char buffer[kChunk];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void Output::OpenFile(const std::string& name) {
  const auto target = win::Utf8ToCp932(name);
  if (!target) throw std::runtime_error("the name " + name + " cannot be represented in code page 932");
  if (TypeAt(name) == std::filesystem::file_type::directory)
    throw std::runtime_error("cannot write " + name + ": it is a folder");
  // A device or a pipe the user names is written in place, never replaced.
  if (!file_.Open(*target, "KZS", win::ReplacingFile::Special::kWrittenInto)) throw CannotWrite(name);
  // Set only once the file is open, since a name here sends Flush to the file.
  target_ = name;
}

void Output::Flush() {
  if (pending_.empty()) return;
  if (failure_.empty()) {
    if (target_.empty()) {
      if (std::fwrite(pending_.data(), 1, pending_.size(), stdout) != pending_.size()) {
        if (errno == EPIPE) throw OutputClosed{};
        failure_ = std::strerror(errno);
      }
    } else {
      if (!file_.Write(pending_.data(), pending_.size())) failure_ = win::SystemErrorMessage(win::GetLastError());
    }
  }
  pending_.clear();
}

bool Output::Finish(bool succeeded, std::string& error) {
  Flush();
  if (target_.empty()) {
    // fwrite may only have filled stdio's buffer, so a full disk can first show here.
    if (failure_.empty() && std::fflush(stdout) != 0) {
      if (errno == EPIPE) throw OutputClosed{};
      failure_ = std::strerror(errno);
    }
    if (failure_.empty() && std::ferror(stdout)) failure_ = "write error";
  } else if (file_.IsOpen()) {
    // The sqlite3 shell's output has no flush to disk either: speed first.
    if (!succeeded || !failure_.empty())
      file_.Discard();
    else if (!file_.Commit(false))
      failure_ = win::SystemErrorMessage(win::GetLastError());
  }
  error = failure_;
  return failure_.empty();
}

}  // namespace kzsql
