// The Windows-only services of System.h.
#include "platform/win/windows/System.h"

#include <algorithm>
#include <memory>

#include "platform/win/windows/Native.h"

// After Native.h: the system headers define our names as macros.
#include <shellapi.h>
#include <shlobj.h>

#include <cerrno>
#include <cstring>

namespace win::native {
namespace {

std::optional<std::string> ToUtf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int n = static_cast<int>(text.size());
  const int need = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), n, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(need), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), n, out.data(), need, nullptr, nullptr);
  return out;
}

// The text of a code page as UTF-16; false at the first byte that is no
// character of it.
bool Decode(unsigned codePage, std::string_view text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  const int n = static_cast<int>(text.size());
  const int need = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
  if (need <= 0) return false;
  out.resize(static_cast<size_t>(need));
  return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), n, out.data(), need) == need;
}

bool Encode(bool utf8, std::wstring_view text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  if (utf8) {
    auto converted = ToUtf8(text);
    if (!converted) return false;
    out = std::move(*converted);
    return true;
  }
  auto converted = Narrow(text);
  if (!converted) return false;
  out = std::move(*converted);
  return true;
}

// The length of the character at the start of text in the code page.
size_t CharLength(unsigned codePage, std::string_view text) {
  if (text.size() > 1 && ::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[0]))) return 2;
  if (codePage == CP_UTF8) {
    const auto b = static_cast<unsigned char>(text[0]);
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return std::min(n, text.size());
  }
  return 1;
}

}  // namespace

std::optional<std::vector<std::string>> OwnArgumentsUtf8(int argc, const char* const* argv) {
  // shcore exports the function too since Windows 8: a small module that the
  // tool loads at start in any case (its DPI service), where shell32 would
  // start the shell's libraries for this one call. Windows 7 has it in
  // shell32 alone.
  using Split = decltype(&::CommandLineToArgvW);
  static const Split split = [] {
    const Split shcore = SystemFunction<Split>(L"shcore.dll", "CommandLineToArgvW");
    return shcore != nullptr ? shcore : SystemFunction<Split>(L"shell32.dll", "CommandLineToArgvW");
  }();
  if (split == nullptr) return std::nullopt;
  int count = 0;
  wchar_t** args = split(::GetCommandLineW(), &count);
  if (args == nullptr) return std::nullopt;
  std::unique_ptr<wchar_t*, decltype(&::LocalFree)> held(args, &::LocalFree);
  if (count != argc || argv == nullptr) return std::nullopt;
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    // The program name is parsed a little differently by the C runtime: only
    // the arguments are compared.
    if (i > 0) {
      const int n = ::WideCharToMultiByte(CP_ACP, 0, args[i], -1, nullptr, 0, nullptr, nullptr);
      std::string ansi(n > 0 ? static_cast<size_t>(n) : 0, '\0');
      if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, args[i], -1, ansi.data(), n, nullptr, nullptr);
      if (!ansi.empty()) ansi.pop_back();  // the terminating zero
      if (argv[i] == nullptr || ansi != argv[i]) return std::nullopt;
    }
    auto arg = ToUtf8(args[i]);
    if (!arg) return std::nullopt;  // an unpaired surrogate: not text
    out.push_back(std::move(*arg));
  }
  return out;
}

namespace {

// The shell's answer is freed by COM's allocator. shell32 and ole32 (and
// COM's runtime with it) are loaded only here, where the engine's
// configuration is looked for: a program that never asks (a warm run of the
// tool) loads neither.
void FreeShellMemory(void* memory) {
  using Free = void(WINAPI*)(void*);
  static const Free release = SystemFunction<Free>(L"ole32.dll", "CoTaskMemFree");
  if (release != nullptr && memory != nullptr) release(memory);
}

}  // namespace

std::string AppDataFolderUtf8() {
  using Folder = decltype(&::SHGetKnownFolderPath);
  static const Folder knownFolder = SystemFunction<Folder>(L"shell32.dll", "SHGetKnownFolderPath");
  wchar_t* folder = nullptr;
  if (knownFolder == nullptr || FAILED(knownFolder(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder))) {
    FreeShellMemory(folder);
    return {};
  }
  auto path = ToUtf8(folder);
  FreeShellMemory(folder);
  return path ? *path : std::string();
}

std::string EnvironmentUtf8(const char* name) {
  const std::wstring wideName(name, name + std::strlen(name));
  const ::DWORD need = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (need == 0) return {};
  std::wstring value(need, L'\0');
  const ::DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), need);
  if (n == 0 || n >= need) return {};
  value.resize(n);
  auto utf8 = ToUtf8(value);
  return utf8 ? *utf8 : std::string();
}

std::optional<std::string> EnvironmentCp932(const char* name, bool* convertible) {
  *convertible = true;
  const std::wstring wideName(name, name + std::strlen(name));
  const ::DWORD need = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (need == 0) return std::nullopt;
  std::wstring value(need, L'\0');
  const ::DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), need);
  std::optional<std::string> narrow;
  if (n < need) narrow = Narrow(std::wstring_view(value.data(), n));  // else it grew meanwhile: read as unset
  win::SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
  if (n < need && !narrow) *convertible = false;
  return narrow;
}

namespace {

std::optional<std::wstring> FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = static_cast<int>(text.size());
  const int need = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
  if (need <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(need), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, out.data(), need);
  return out;
}

}  // namespace

std::optional<std::string> RealPathUtf8(const std::string& path) {
  const auto wide = FromUtf8(path);
  if (!wide || wide->empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  const HANDLE file = ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const ::DWORD e = ::GetLastError();
    errno = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    return std::nullopt;
  }
  std::wstring final(32768, L'\0');
  const ::DWORD n =
      ::GetFinalPathNameByHandleW(file, final.data(), static_cast<::DWORD>(final.size()), FILE_NAME_NORMALIZED);
  ::CloseHandle(file);
  if (n == 0 || n >= final.size()) {
    errno = EACCES;
    return std::nullopt;
  }
  final.resize(n);
  // The plain drive form where the path has one.
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0)
    final = L"\\\\" + final.substr(8);
  else if (final.rfind(L"\\\\?\\", 0) == 0)
    final = final.substr(4);
  auto utf8 = ToUtf8(final);
  if (!utf8) errno = EILSEQ;
  return utf8;
}

bool HasCodePage(unsigned codePage) { return ::IsValidCodePage(codePage) != 0; }

std::optional<std::string> ConvertFromCodePage(unsigned from, bool utf8, std::string_view text, std::size_t* failedAt,
                                               char32_t* character) {
  std::wstring wide;
  std::string out;
  if (Decode(from, text, wide) && Encode(utf8, wide, out)) return out;
  // Character by character to the first that fails, to say which it is.
  size_t at = 0;
  char32_t failed = 0;
  for (std::string one; at < text.size();) {
    const size_t len = CharLength(from, text.substr(at));
    if (!Decode(from, text.substr(at, len), wide)) break;
    if (!Encode(utf8, wide, one)) {
      failed = wide.size() == 2 && wide[0] >= 0xD800 && wide[0] < 0xDC00
                   ? 0x10000 + ((static_cast<char32_t>(wide[0]) - 0xD800) << 10) + (wide[1] - 0xDC00)
                   : static_cast<char32_t>(wide.empty() ? 0 : wide[0]);
      break;
    }
    at += len;
  }
  if (failedAt != nullptr) *failedAt = at < text.size() ? at : 0;
  if (character != nullptr) *character = failed;
  return std::nullopt;
}

int ShowMessageBox(std::string_view text, std::string_view caption, unsigned type) {
  // Bytes that are no code page 932 text are shown one character per byte,
  // rather than not at all.
  auto toWide = [](std::string_view s) {
    if (auto wide = Wide(s)) return *wide;
    std::wstring fallback;
    for (const char c : s) fallback += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return fallback;
  };
  const std::wstring wideText = toWide(text), wideCaption = toWide(caption);
  // Without a desktop (a service, Wine without a display) the call fails at
  // once, with 0 or -1: the caller then writes the message where it can.
  const int answer = ::MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(), type | MB_SETFOREGROUND);
  return answer > 0 ? answer : 0;
}

}  // namespace win::native
