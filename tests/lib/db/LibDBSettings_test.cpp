#include "lib/db/LibDBSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"
#include "tests/support/TestSupport.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace {

// Who may read a file besides its owner.
enum class Readers { OwnerAlone, Group, Everyone };

#ifdef _WIN32
// The file's access list replaced by one that lets its owner in, and the
// users' group or everyone read it. SetFileSecurityW, not
// SetNamedSecurityInfoW: Wine changes the file's mode only through the former.
void Share(const std::string& native, Readers readers) {
  HANDLE token = nullptr;
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  wchar_t* me = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) throw std::runtime_error("no token");
  const bool user = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  ::CloseHandle(token);
  if (!user || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &me))
    throw std::runtime_error("no user SID");
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(me) + L")";
  ::LocalFree(me);
  if (readers == Readers::Group) sddl += L"(A;;FR;;;BU)";
  if (readers == Readers::Everyone) sddl += L"(A;;FR;;;WD)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    throw std::runtime_error("bad SDDL");
  const std::wstring path(native.begin(), native.end());  // an ASCII scratch path
  const BOOL set = ::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  ::LocalFree(descriptor);
  if (!set) throw std::runtime_error("SetFileSecurityW failed: " + std::to_string(::GetLastError()));
}
#else
void Share(const std::string& native, Readers readers) {
  chmod(native.c_str(), readers == Readers::OwnerAlone ? 0600 : readers == Readers::Group ? 0640 : 0604);
}
#endif

}  // namespace

TEST(LibDBSettings, PasswordFromTheEnvironmentElseAPrivateFile) {
  kztest::ScratchFolder dir;
  win::testing::SetModuleFileName(dir.Win() + "KZTYPEGEN");
  kztest::ScopedEnv noVariable(kPasswordVariable, std::nullopt);
  EXPECT_EQ(SettingsFileName(), dir.Win() + "KZTYPEGEN.cfg");
  EXPECT_EQ(DatabasePassword(), "");  // no setting at all

  const std::string file = dir.Write("KZTYPEGEN.cfg", "# settings\r\nOther=1\r\nDatabasePassword=s3cret\r\n");
  kztest::SetEnv(kPasswordVariable, "from-env");
  EXPECT_EQ(DatabasePassword(), "from-env");
  kztest::SetEnv(kPasswordVariable, std::nullopt);

  Share(file, Readers::OwnerAlone);
  EXPECT_EQ(DatabasePassword(), "s3cret");
  Share(file, Readers::Everyone);  // others may read it: refused
  EXPECT_EQ(DatabasePassword(), "");
#ifndef _WIN32  // Wine keeps of an access list only what a file mode can say
  Share(file, Readers::Group);
  EXPECT_EQ(DatabasePassword(), "");
#endif

  Share(file, Readers::OwnerAlone);
  kztest::SetEnv(kPasswordVariable, "from-env");
  EXPECT_EQ(DatabasePassword(), "from-env");
  win::testing::SetModuleFileName("");
}

// A password outside ASCII reaches the tables as code page 932 bytes on
// Windows, whatever the ANSI code page; Linux passes the variable's bytes on.
TEST(LibDBSettings, NonAsciiPasswordFromTheEnvironment) {
  kztest::ScratchFolder dir;
  win::testing::SetModuleFileName(dir.Win() + "KZTYPEGEN");
  const std::string japanese = "\xE5\xAF\x86\xE7\xA2\xBC\xE2\x91\xA0pw";  // UTF-8 of a kanji pair, a circled 1, "pw"
  {
    kztest::ScopedEnv password(kPasswordVariable, japanese);
#ifdef _WIN32
    EXPECT_EQ(DatabasePassword(), kztest::Sjis(japanese));
#else
    EXPECT_EQ(DatabasePassword(), japanese);
#endif
  }
  // A character code page 932 lacks (g with breve): refused on Windows, not
  // passed on as some other password.
  kztest::ScopedEnv password(kPasswordVariable, "pw\xC4\x9F");
#ifdef _WIN32
  EXPECT_THROW(DatabasePassword(), EConvertError);
#else
  EXPECT_EQ(DatabasePassword(), "pw\xC4\x9F");
#endif
  win::testing::SetModuleFileName("");
}
