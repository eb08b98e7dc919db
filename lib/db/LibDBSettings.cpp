#include "lib/db/LibDBSettings.h"

#include <optional>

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
  win::ProtectProcessMemory();  // before the secret is read
  WipedText wiped;
  std::string& text = wiped.text;
  text.reserve(1 << 16);  // the usual file in one buffer: no freed copies while it grows
  try {
    TFileStream in(file, fmOpenRead | fmShareDenyWrite);
    char buffer[4096];
    for (std::int64_t n; (n = in.Read(buffer, sizeof buffer)) > 0 && text.size() < (1 << 20);)
      text.append(buffer, static_cast<size_t>(n));
    win::SecureZeroMemory(buffer, sizeof buffer);
  } catch (const Exception&) {
    return {};
  }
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
