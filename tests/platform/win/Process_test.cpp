/*
 * Checks the path the process reports for itself and the messages made from error codes. A test
 * can put its own executable name in place with SetModuleFileName; that name is state of the
 * process, so the test sets it again before it ends.
 */
#include "platform/win/Windows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

TEST(WinProcess, ModuleFileNameIsTheExecutableInWindowsForm) {
  char buffer[win::MAX_PATH * 4];
  const win::DWORD n = win::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  ASSERT_GT(n, 0u);
  const std::string path(buffer, n);
  EXPECT_EQ(path.find('/'), std::string::npos);
#ifdef _WIN32
  // A drive and the executable's own name, extension and all.
  EXPECT_EQ(path.substr(1, 2), ":\\") << path;
  EXPECT_EQ(path.substr(path.rfind('\\') + 1), "platform_win_test.exe");
#else
  EXPECT_EQ(path.front(), '\\');
  EXPECT_EQ(path.substr(path.rfind('\\') + 1), "platform_win_test");
#endif

  // Replaces the real path, so the same call now answers with this name unchanged.
  win::testing::SetModuleFileName("D:\\TOOLS\\KZTYPEGEN.EXE");
  EXPECT_EQ(std::string(buffer, win::GetModuleFileNameA(nullptr, buffer, sizeof buffer)), "D:\\TOOLS\\KZTYPEGEN.EXE");
  win::testing::SetModuleFileName("");
}

TEST(WinErrors, MessagesExistForMappedAndUnmappedCodes) {
  EXPECT_EQ(win::ErrorFromErrno(ENOENT), win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win::SystemErrorMessage(win::ERROR_ACCESS_DENIED), "Access is denied.");
  EXPECT_EQ(win::SystemErrorMessage(win::ErrorFromErrno(EIO)), "Input/output error.");
}
