#include "lib/db/LibDBSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/win/Windows.h"
#include "tests/support/TestSupport.h"

TEST(LibDBSettings, PasswordFromTheEnvironmentElseAPrivateFile) {
  kztest::ScratchFolder dir;
  win::testing::SetModuleFileName(dir.Win() + "KZTYPEGEN");
  unsetenv(kPasswordVariable);
  EXPECT_EQ(SettingsFileName(), dir.Win() + "KZTYPEGEN.cfg");
  EXPECT_EQ(DatabasePassword(), "");  // no setting at all

  const std::string file = dir.Write("KZTYPEGEN.cfg", "# settings\r\nOther=1\r\nDatabasePassword=s3cret\r\n");
  chmod(file.c_str(), 0600);
  EXPECT_EQ(DatabasePassword(), "s3cret");
  chmod(file.c_str(), 0640);  // the group may read it: refused
  EXPECT_EQ(DatabasePassword(), "");
  chmod(file.c_str(), 0604);
  EXPECT_EQ(DatabasePassword(), "");

  chmod(file.c_str(), 0600);
  setenv(kPasswordVariable, "from-env", 1);
  EXPECT_EQ(DatabasePassword(), "from-env");
  unsetenv(kPasswordVariable);
  win::testing::SetModuleFileName("");
}
