#include "platform/vcl/SysUtils.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/win/Converter.h"
#include "platform/win/Cp932.h"
#include "platform/win/Windows.h"

#ifdef _WIN32
#include "platform/win/windows/System.h"
#else
#include <langinfo.h>
#endif

namespace {

std::vector<std::string> arguments;

// Length of the folder part: up to the last of the delimiters, walking whole
// characters so that a trail byte is never taken for one.
size_t FolderLength(std::string_view name, std::string_view delimiters) {
  return win::LengthThroughLast(name, delimiters);
}

// The extension's start in name (its last "." after the folder part), or npos.
size_t ExtensionStart(std::string_view name) {
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < name.size(); i += win::CharBytes(name, i)) {
    const char c = name[i];
    if (c == '.') dot = i;
    if (c == '\\' || c == '/' || c == ':') dot = std::string_view::npos;
  }
  return dot;
}

#ifdef _WIN32
// The arguments are UTF-8 (the wide command line, or a caller's own array).
std::optional<std::string> FromLocale(const std::string& text) { return win::Utf8ToCp932(text); }
#else
std::optional<std::string> FromLocale(const std::string& text) {
  const char* codeset = nl_langinfo(CODESET);
  // The C locale names ASCII; arguments on Linux are UTF-8 all the same.
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
    return win::Utf8ToCp932(text);
  win::Converter toUtf8("UTF-8", codeset);
  if (!toUtf8.Valid()) return win::Utf8ToCp932(text);
  const auto utf8 = toUtf8.Convert(text);
  if (!utf8) return std::nullopt;
  return win::Utf8ToCp932(*utf8);
}
#endif

}  // namespace

void RaiseInOutError(unsigned errorCode, std::string_view fileName) {
  std::string message = win::SystemErrorMessage(errorCode);
  if (!fileName.empty()) message += " (" + std::string(fileName) + ")";
  throw EInOutError(std::move(message), errorCode);
}

std::string ExtractFilePath(std::string_view fileName) {
  return std::string(fileName.substr(0, FolderLength(fileName, "\\/:")));
}

std::string ExtractFileName(std::string_view fileName) {
  return std::string(fileName.substr(FolderLength(fileName, "\\/:")));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
  const size_t dot = ExtensionStart(fileName);
  std::string result(fileName.substr(0, dot == std::string_view::npos ? fileName.size() : dot));
  result += extension;
  return result;
}

void SetCommandLine(int argc, const char* const* argv) {
  arguments.clear();
#ifdef _WIN32
  // The process's own argv went through the ANSI code page: the wide command
  // line has the arguments as typed.
  if (auto own = win::native::OwnArgumentsUtf8(argc, argv)) {
    arguments = std::move(*own);
    return;
  }
#endif
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

const std::vector<std::string>& CommandLineArguments() { return arguments; }

int ParamCount() { return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1; }

std::string ParamStr(int index) {
  if (index == 0) {
    char buffer[win::MAX_PATH * 4];
    const win::DWORD n = win::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return std::string(buffer, n < sizeof buffer ? n : 0);
  }
  if (index < 0 || index >= static_cast<int>(arguments.size())) return {};
  auto converted = FromLocale(arguments[static_cast<size_t>(index)]);
  if (!converted) throw EConvertError("Argument " + std::to_string(index) + " cannot be represented in code page 932.");
  return std::move(*converted);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
#ifdef _WIN32
  bool convertible = true;
  auto value = win::native::EnvironmentCp932(name, &convertible);
  if (!convertible) throw EConvertError(std::string(name) + " cannot be represented in code page 932.");
  return value;
#else
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
#endif
}

std::string SystemTempFolder() {
  char buffer[win::MAX_PATH];
  const win::DWORD length = win::GetTempPathA(sizeof buffer, buffer);
  if (length > 0 && length < sizeof buffer) return std::string(buffer, length);
  return ExtractFilePath(ParamStr(0));
}

std::string WorkFolder() {
  static std::string base;  // where the user's own folder is made, fixed at the first call
  if (base.empty()) {
    base = ExtractFilePath(ParamStr(0)) + "Temp\\";
    const win::DWORD attributes = win::GetFileAttributesA(base.c_str());
    if (attributes == win::INVALID_FILE_ATTRIBUTES || (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0)
      base = SystemTempFolder();
  }
  // Checked on every call: the base is shared with other users.
  return win::UserWorkFolderA(base.c_str());
}
