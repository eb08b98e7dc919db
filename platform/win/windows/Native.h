// What the Windows realisation of platform/win shares: the system's own
// declarations and the code page 932 edge in front of every wide call.
//
// Include after the platform headers: <windows.h> defines as macros many of
// the names that they declare (MAX_PATH, ERROR_*, FILE_ATTRIBUTE_*, ...),
// with the same values, so that below this header those names are the
// system's macros.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Windows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The system makes these names macros; ours are functions of their own.
#undef SecureZeroMemory

namespace win::native {

// Code page 932 to UTF-16 and back, refusing what the other side cannot
// represent (ERROR_NO_UNICODE_TRANSLATION): nothing depends on the machine's
// ANSI code page, and nothing becomes "?".
std::optional<std::wstring> Wide(std::string_view text);
std::optional<std::string> Narrow(std::wstring_view text);

// A path of the system for the wide calls: converted, "/" made "\", and a
// path too long for the plain form given the "\\?\" form, so that the
// length limit of MAX_PATH does not apply. Empty, with the last error, for a
// null path or one that does not convert.
std::optional<std::wstring> WidePath(const char* path);
// The same for a path already in UTF-16.
std::wstring LongForm(std::wstring path);

// The running user's SID; empty when the process token cannot tell.
std::vector<unsigned char> CurrentUserSid();

// True when the file or folder at path is owned by the running user and no
// one else may read or write it (the system and the administrators, who
// reach everything anyway, aside). A folder must not be a reparse point.
bool OwnedAlone(const std::wstring& path);

// A function of a system module, the module loaded from the system folder
// when a path first needs it and kept to the end of the process: a run that
// never takes that path never starts the module. Null when the module or the
// function is missing.
template <class Function>
Function SystemFunction(const wchar_t* module, const char* name) {
  const ::HMODULE loaded = ::LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loaded == nullptr) return nullptr;
  // Through the type of no arguments, which any function pointer converts to.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(loaded, name)));
}

// Sets the last error and answers false, for the one-line failure paths.
inline bool Fail(::DWORD code) {
  ::SetLastError(code);
  return false;
}

}  // namespace win::native
