#include "lib/db/LibDBSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"
#include "tests/support/TestSupport.h"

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

  kztest::Share(file, kztest::Readers::OwnerAlone);
  EXPECT_EQ(DatabasePassword(), "s3cret");
  kztest::Share(file, kztest::Readers::Everyone);  // others may read it: refused
  EXPECT_EQ(DatabasePassword(), "");
#ifndef _WIN32  // Wine keeps of an access list only what a file mode can say
  kztest::Share(file, kztest::Readers::Group);
  EXPECT_EQ(DatabasePassword(), "");
#endif

  kztest::Share(file, kztest::Readers::OwnerAlone);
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
