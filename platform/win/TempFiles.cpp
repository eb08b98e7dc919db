// System files: posix/FileSystem.cpp and windows/FileSystem.cpp supply CreateFileA, whose CREATE_NEW claims a name.
// Temporary file names, made the same way on both systems over CreateFileA.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "platform/win/Cp932.h"
#include "platform/win/Windows.h"

namespace win {
namespace {

thread_local UINT nextTempNumber = 0;

// The default device asks the processor what it offers first (cpuid), which
// a virtual machine answers slowly: tens of microseconds at every start.
std::minstd_rand& TempNumbers() {
#ifdef _WIN32
  thread_local std::minstd_rand rng(std::random_device{}());
#else
  thread_local std::minstd_rand rng(std::random_device("getentropy")());
#endif
  return rng;
}

}  // namespace

UINT GetTempFileNameA(const char* path, const char* prefix, UINT unique, char* buffer) {
  if (path == nullptr || prefix == nullptr || buffer == nullptr || unique != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  std::string base = path;
  if (base.empty() || LengthThroughLast(base, "\\/") != base.size()) base += '\\';
  const std::string_view pre(prefix);
  for (size_t i = 0, chars = 0; i < pre.size() && chars < 3; ++chars) {
    const size_t len = CharBytes(pre, i);
    base.append(pre.substr(i, len));
    i += len;
  }
  // Chosen here rather than by the system's GetTempFileNameW: Wine's spells
  // the number in small letters where Windows' uses capitals, and only a
  // number chosen here can follow a test's choice.
  UINT number = nextTempNumber != 0 ? nextTempNumber : static_cast<UINT>(TempNumbers()() % 0xFFFF) + 1;
  for (UINT attempt = 0; attempt < 0xFFFF; ++attempt, number = number % 0xFFFF + 1) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", number);
    const std::string name = base + hex + ".tmp";
    if (name.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, CREATE_NEW);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      if (nextTempNumber != 0) nextTempNumber = number % 0xFFFF + 1;
      std::memcpy(buffer, name.c_str(), name.size() + 1);
      return number;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

namespace testing {
void SetNextTempNumber(UINT number) { nextTempNumber = number % 0x10000; }
}  // namespace testing
}  // namespace win
