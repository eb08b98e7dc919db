#include "lib/db/LibDBSettings.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "lib/core/LibFile.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"

std::string SettingsFileName() { return ChangeFileExt(Application->ExeName(), ".cfg"); }

namespace {
// Wipes the settings file's text however the function returns.
struct WipedText {
  std::string text;
  ~WipedText() { win::SecureZeroMemory(text.data(), text.capacity()); }
};

// The private file's text (at most 1 MiB), the process protected before it is
// read. False when it cannot be read.
bool ReadSecretFile(const std::string& file, std::string& text) {
  win::ProtectProcessMemory();  // before the secret is read
  text.reserve(1 << 16);        // the usual file in one buffer: no freed copies while it grows
  try {
    TFileStream in(file, fmOpenRead | fmShareDenyWrite);
    char buffer[4096];
    for (std::int64_t n; (n = in.Read(buffer, sizeof buffer)) > 0 && text.size() < (1 << 20);)
      text.append(buffer, static_cast<size_t>(n));
    win::SecureZeroMemory(buffer, sizeof buffer);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

}  // namespace

std::string DatabasePassword() {
  if (std::optional<std::string> value = EnvironmentVariable(kPasswordVariable); value && !value->empty()) {
    win::ProtectProcessMemory();
    std::string password = *value;
    win::SecureZeroMemory(value->data(), value->capacity());
    return password;
  }
  const std::string file = SettingsFileName();
  // A secret in a file that others can read is no secret: refused.
  if (FileStamp(file) == -1 || !win::IsPrivateFile(file.c_str())) return {};
  WipedText wiped;
  std::string& text = wiped.text;
  if (!ReadSecretFile(file, text)) return {};
  constexpr std::string_view kKey = "DatabasePassword=";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (line.substr(0, kKey.size()) == kKey) return std::string(line.substr(kKey.size()));
    start = end + 1;
  }
  return {};
}

std::vector<std::string> PasswordFile(const std::string& file) {
  if (FileStamp(file) == -1) throw EReadError("Cannot open the password file " + file + ".");
  if (!win::IsPrivateFile(file.c_str()))
    throw EReadError("The password file " + file + " may be read or written by others than its owner: it is not used.");
  WipedText wiped;
  std::string& text = wiped.text;
  if (!ReadSecretFile(file, text)) throw EReadError("Cannot read the password file " + file + ".");
  std::vector<std::string> passwords;
  passwords.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);  // no moved copies left
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte order mark is no part of a password
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) passwords.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return passwords;
}
