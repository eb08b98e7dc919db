#include "platform/win/Windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

#ifdef _WIN32
// <windows.h> would make our names its macros: the one call the test needs
// from it, declared as the system declares it.
extern "C" __declspec(dllimport) unsigned long __stdcall SetNamedSecurityInfoW(wchar_t* name, int type,
                                                                               unsigned long what, void* owner,
                                                                               void* group, void* dacl, void* sacl);
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// Lets everyone in, as a folder reads on a file system without permissions
// (FAT, a share that cannot set the owner).
void OpenToEveryone(const std::string& native) {
#ifdef _WIN32
  std::wstring wide(native.begin(), native.end());  // the temporary folder's path is ASCII
  constexpr int kFileObject = 1;
  constexpr unsigned long kDacl = 0x4;
  ASSERT_EQ(SetNamedSecurityInfoW(wide.data(), kFileObject, kDacl, nullptr, nullptr, nullptr, nullptr), 0u);
#else
  ASSERT_EQ(chmod(native.c_str(), 0777), 0);
#endif
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A fallback folder stays the process's own although it shows others' rights:
// the process made it and knows it by identity, so it is neither made again
// on every call nor left behind.
TEST(WinWorkArea, TheFallbackFolderIsKeptWhereFoldersShowNoPermissions) {
  kztest::ScratchFolder base;
  const std::string usual = kztest::UserArea(base.Native());
  const std::string usualName = fs::path(usual).filename().string();
  base.Write(usualName, "planted");
  const std::string first = win::UserWorkFolderA(base.Win().c_str());
  ASSERT_EQ(first.rfind(base.Win() + usualName + "-", 0), 0u) << first;
  const std::string fallbackName = first.substr(base.Win().size(), first.size() - base.Win().size() - 1);
  OpenToEveryone(base.Native() + "/" + fallbackName);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(win::UserWorkFolderA(base.Win().c_str()), first);
  EXPECT_EQ(Names(base.Native()), (std::vector<std::string>{usualName, fallbackName}));

#ifndef _WIN32  // Windows keeps the name of a folder that someone holds open
  // A folder put in its place is not the one the process made: another serves.
  fs::remove(base.Native() + "/" + fallbackName);
  base.MakeDir(fallbackName);
  const std::string next = win::UserWorkFolderA(base.Win().c_str());
  EXPECT_NE(next, first);
  EXPECT_EQ(next.rfind(base.Win() + usualName + "-", 0), 0u) << next;
#endif
}
