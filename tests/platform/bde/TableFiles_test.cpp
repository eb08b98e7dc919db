// The files beside a table, found by their names in any letter case.
#include "platform/bde/TableFiles.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace {

// Makes the folder's working folder current while it lives.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace

TEST(TableFiles, CompanionsAndIndexFilesAreRegularFilesOfTheTablesNameInAnyCase) {
#ifdef _WIN32
  GTEST_SKIP() << "names that differ only in case, and links, are POSIX folders'";
#else
  const kztest::ScratchFolder dir;
  const std::string d = dir.Native();
  for (const char* name : {"A.DB", "a.mb", "A.Mb", "B.DB", "B.MB", "b.mb", "C.DB", "D.DB", "target", "x.y.DB", "X.Y.mb",
                           "e.db", "E.MB", "A.PX", "a.X01", "A.Y0F", "A.XG0", "A.txt", "A.X0"})
    dir.Write(name);
  dir.MakeDir("C.MB");
  ASSERT_EQ(symlink((d + "/target").c_str(), (d + "/D.mb").c_str()), 0);

  const std::pair<std::string, std::optional<std::string> > cases[] = {
      {d + "/A.DB", d + "/A.Mb"},      // the first in byte order
      {d + "/B.DB", d + "/B.MB"},      // the upper-case name before any other
      {d + "/C.DB", std::nullopt},     // a folder is none
      {d + "/D.DB", d + "/D.mb"},      // a link to a file is one
      {d + "/x.y.DB", d + "/X.Y.mb"},  // the base name ends at the last dot
      {d + "//A.DB", d + "/A.Mb"},     // the folder as the path has it
      {d + "/missing/A.DB", std::nullopt},
  };
  for (const auto& [db, mb] : cases) EXPECT_EQ(bde::FindCompanionFile(db, "mb"), mb) << db;
  {
    const InFolder here(d);
    EXPECT_EQ(bde::FindCompanionFile("e.db", "MB"), "E.MB");  // a bare name is looked for in the working folder
  }

  const bde::IndexFiles index = bde::FolderIndexFiles(d).Of("A.DB");
  EXPECT_EQ(index.primary, "A.PX");
  EXPECT_EQ(index.secondary, (std::vector<std::string>{"A.XG0", "A.Y0F", "a.X01"}));
  EXPECT_FALSE(bde::FolderIndexFiles(d + "/missing").Of("A.DB").primary);
#endif
}
