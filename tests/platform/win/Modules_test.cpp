/*
 * Checks the module calls as a caller uses them: the handle from LoadLibraryA goes into
 * GetProcAddress and FreeLibrary, and a failure is read back through GetLastError. RegisterModule
 * adds a module with functions of the test's own, and the test switches take away one function or
 * a whole module until RestoreModules puts them back. This state is shared by the tests in the
 * process, so the fixture restores it after each test, and the tests release the modules they
 * load.
 */
#include "platform/win/Modules.h"

#include <gtest/gtest.h>

#include "platform/win/DiskSpace.h"

namespace {

int FakeDpiForMonitor() { return 144; }
int FakeSetAwareness() { return 0; }

// The cast only carries the address: a function may be called only through its own type, so a test
// casts the result back to int (*)() before the call.
win::FARPROC Proc(int (*f)()) { return reinterpret_cast<win::FARPROC>(f); }

class WinModules : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so a removed function or module can't reach the
  // next test.
  void TearDown() override { win::testing::RestoreModules(); }
};

}  // namespace

TEST_F(WinModules, NamesMatchWithoutCaseAndTheExtensionIsOptional) {
  const win::HMODULE a = win::LoadLibraryA("kernel32");
  ASSERT_NE(a, nullptr);
  for (const char* name : {"KERNEL32.DLL", "Kernel32.dll", "kernel32.DLL"})
    EXPECT_EQ(win::LoadLibraryA(name), a) << name;

  // The address handed out is the function every direct caller calls too.
  EXPECT_EQ(win::GetProcAddress(a, "GetDiskFreeSpaceA"), reinterpret_cast<win::FARPROC>(&win::GetDiskFreeSpaceA));
  EXPECT_EQ(win::GetProcAddress(a, "GetDiskFreeSpaceExA"), reinterpret_cast<win::FARPROC>(&win::GetDiskFreeSpaceExA));
  // The address alone leads back to an entry, and GetDiskFreeSpaceExA, which has none, gives null.
  EXPECT_EQ(win::ProcEntryOf(win::GetProcAddress(a, "GetDiskFreeSpaceA")), &win::GetDiskFreeSpaceAEntry());
  EXPECT_EQ(win::ProcEntryOf(win::GetProcAddress(a, "GetDiskFreeSpaceExA")), nullptr);

  // Four loads, four references: the fifth release finds the module unloaded.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(win::FreeLibrary(a));
  EXPECT_FALSE(win::FreeLibrary(a));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(win::GetProcAddress(a, "GetDiskFreeSpaceA"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

TEST_F(WinModules, MissingModulesAndFunctionsSetTheWindowsErrors) {
  // Cleared first, so that the code read below must come from the failed load.
  win::SetLastError(0);
  EXPECT_EQ(win::LoadLibraryA("nosuch.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(win::ModuleErrorMessage(win::GetLastError()), "The specified module could not be found.");

  const win::HMODULE k = win::LoadLibraryA("kernel32");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(win::GetProcAddress(k, "getdiskfreespacea"), nullptr);  // function names keep their case
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(win::ModuleErrorMessage(win::GetLastError()), "The specified procedure could not be found.");
  EXPECT_EQ(win::ModuleErrorMessage(win::ERROR_ACCESS_DENIED), win::SystemErrorMessage(win::ERROR_ACCESS_DENIED));
  win::FreeLibrary(k);

  EXPECT_EQ(win::GetProcAddress(nullptr, "GetDiskFreeSpaceA"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

TEST_F(WinModules, RegisteredModulesAndTheTestSwitches) {
  win::RegisterModule("shcore.dll", {{"GetDpiForMonitor", Proc(&FakeDpiForMonitor)},
                                     {"SetProcessDpiAwareness", Proc(&FakeSetAwareness)}});
  win::HMODULE m = win::LoadLibraryA("SHCORE");
  ASSERT_NE(m, nullptr);
  const win::FARPROC dpi = win::GetProcAddress(m, "GetDpiForMonitor");
  ASSERT_NE(dpi, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(dpi)(), 144);

  win::testing::RemoveFunction("ShCore.dll", "GetDpiForMonitor");
  // The switch also acts on a handle loaded before it, while the module's other function can still
  // be found.
  EXPECT_EQ(win::GetProcAddress(m, "GetDpiForMonitor"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PROC_NOT_FOUND);
  EXPECT_NE(win::GetProcAddress(m, "SetProcessDpiAwareness"), nullptr);

  win::testing::RemoveModule("shcore");
  EXPECT_EQ(win::LoadLibraryA("shcore.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(win::GetProcAddress(m, "SetProcessDpiAwareness"), nullptr);  // the old handle went with it
  EXPECT_FALSE(win::FreeLibrary(m));

  win::testing::RestoreModules();
  m = win::LoadLibraryA("shcore.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(win::GetProcAddress(m, "GetDpiForMonitor"), dpi);
  EXPECT_TRUE(win::FreeLibrary(m));
  EXPECT_FALSE(win::FreeLibrary(m));  // RestoreModules brought it back unloaded
}
