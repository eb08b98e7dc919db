// The POSIX side of errors, the executable's path and sleeping.
#include <sys/prctl.h>
#include <unistd.h>

#include <string.h>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/win/ProcessSystem.h"

namespace win {
namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

const char* ErrnoText(int err) { return strerrordesc_np(err); }

std::optional<std::string> SystemOwnErrorMessage(DWORD) { return std::nullopt; }

std::optional<std::string> ExecutablePath() {
  char native[4096];
  const ssize_t n = readlink("/proc/self/exe", native, sizeof native - 1);
  if (n <= 0) {
    SetLastError(ErrorFromErrno(errno));
    return std::nullopt;
  }
  return WindowsPath(std::string_view(native, static_cast<size_t>(n)));
}

void SystemSleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void SecureZeroMemory(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

void ProtectProcessMemory() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

bool ProcessMemoryProtected() { return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace win
