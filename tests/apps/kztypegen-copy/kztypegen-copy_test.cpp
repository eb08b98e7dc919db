// kztypegen-copy end to end, from a prefix laid out as installed, as root and
// as a second user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOther = 65534;  // nobody

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = scratch_.Native();
    // The scratch folder's own path must pass the rule for anything to.
    for (fs::path p = fs::path(base_).parent_path();; p = p.parent_path()) {
      struct stat st;
      ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
      const bool ok = !S_ISLNK(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
                      ((st.st_mode & 022) == 0 || (st.st_uid == 0 && (st.st_mode & S_ISVTX)));
      if (!ok) GTEST_SKIP() << p << " is a folder the copy refuses to be under";
      if (p == p.parent_path()) break;
    }
    chmod(base_.c_str(), 0755);
    const std::string bin = scratch_.MakeDir("prefix/bin");
    fs::copy_file(KZ_COPY_PATH, bin + "/kztypegen-copy");
    program_ = bin + "/kztypegen-copy";
    const fs::path tool = fs::path(bin) / KZ_TOOL_FROM_BIN / "KZTYPEGEN";
    fs::create_directories(tool.parent_path());
    tool_ = std::string(4000, 't') + "the tool";
    std::FILE* f = std::fopen(tool.c_str(), "wb");
    std::fwrite(tool_.data(), 1, tool_.size(), f);
    std::fclose(f);
    chmod(tool.c_str(), 0755);
  }

  // Runs the copy with args, as uid when given (which needs root).
  kztest::ProgramResult Copy(const std::vector<std::string>& args, std::optional<uid_t> uid = {}) {
    if (!uid) return kztest::RunProgram(program_, args, {}, {}, 60);
    std::vector<std::string> all = {"--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(*uid),
                                    "--clear-groups", program_};
    all.insert(all.end(), args.begin(), args.end());
    return kztest::RunProgram("/usr/bin/setpriv", all, {}, {}, 60);
  }

  std::string Dir(const std::string& relative, mode_t mode, uid_t owner) {
    const std::string path = scratch_.MakeDir(relative);
    chmod(path.c_str(), mode);
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    return path;
  }

  kztest::ScratchFolder scratch_;
  std::string base_, program_, tool_;
};

}  // namespace

TEST_F(CopyTest, UsageHelpAndVersion) {
  const auto help = Copy({"--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_EQ(help.out, "usage: kztypegen-copy FOLDER\n");
  EXPECT_EQ(Copy({"--version"}).out, "kztypegen-copy " KZ_VERSION "\n");
  for (const auto& args : {std::vector<std::string>{}, {""}, {"a", "b"}}) {
    const auto r = Copy(args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "usage: kztypegen-copy FOLDER\n");
  }
}

TEST_F(CopyTest, MakesTheFolderAndACopyAndPrintsItsPath) {
  const std::string dest = base_ + "/home/kz";
  const auto r = Copy({base_ + "/./home/x/../kz/"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, dest + "/KZTYPEGEN\n");
  EXPECT_EQ(fs::status(dest).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dest + "/KZTYPEGEN").permissions(), fs::perms::owner_all | fs::perms::group_read |
                                                               fs::perms::group_exec | fs::perms::others_read |
                                                               fs::perms::others_exec);
  EXPECT_EQ(kztest::ReadFile(dest + "/KZTYPEGEN"), tool_);
  // Again over the copy, with a scratch name that a dead run left as a link.
  const std::string victim = scratch_.Write("victim", "keep");
  fs::create_symlink(victim, dest + "/KZTYPEGEN.new");
  ASSERT_EQ(Copy({dest}).exit, 0);
  EXPECT_EQ(kztest::ReadFile(victim), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "/KZTYPEGEN.new")));
  EXPECT_EQ(kztest::ReadFile(dest + "/KZTYPEGEN"), tool_);
}

// A link anywhere in the path is refused, whoever owns it and whatever its
// spelling (a trailing "/" follows it in the shell's test).
TEST_F(CopyTest, ALinkAnywhereInThePathIsRefused) {
  const std::string real = scratch_.MakeDir("real/below");
  fs::create_directory_symlink(base_ + "/real", base_ + "/link");
  for (const std::string& dest : {base_ + "/link", base_ + "/link/", base_ + "/link/below", base_ + "/link/new"}) {
    const auto r = Copy({dest});
    EXPECT_EQ(r.exit, 1) << dest;
    EXPECT_EQ(r.out, "") << dest;
    EXPECT_NE(r.err.find(base_ + "/link is a symbolic link"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(real + "/KZTYPEGEN"));
  EXPECT_FALSE(fs::exists(base_ + "/real/new"));
}

// Every folder from the root down belongs to root or the user and only its
// owner may write it (root's with the sticky bit aside); the last one is the
// user's alone. Run as root and as a second user, as the fault needs one.
TEST_F(CopyTest, EveryFolderAboveIsCheckedForBothUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root to switch to";
  const std::string top = Dir("top", 0755, 0);
  static constexpr const char* kOwner = "must belong to root or to you and be writable by no one else\n";
  static constexpr const char* kWritable =
      "must belong to root or to you and be writable by no one else (chmod go-w)\n";
  struct Case {
    const char* what;
    uid_t runner;
    mode_t parentMode;
    uid_t parentOwner;
    const char* refusal;  // nullptr: the copy is made
  } cases[] = {
      {"root under root's folder", 0, 0755, 0, nullptr},
      {"root under a folder another user owns", 0, 0755, kOther, kOwner},
      {"root under a folder the group may write", 0, 0775, 0, kWritable},
      {"root under root's sticky folder", 0, 01777, 0, nullptr},
      {"a user under root's sticky folder", kOther, 01777, 0, nullptr},
      {"a user under a folder others may write", kOther, 0777, 0, kWritable},
      {"a user under a sticky folder another user owns", kOther, 01777, 1, kOwner},
      {"a user under the user's own folder", kOther, 0755, kOther, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string parent = Dir("top/p" + std::to_string(n++), c.parentMode, c.parentOwner);
    const std::string dest = parent + "/kz";
    const auto r = Copy({dest}, c.runner);
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.out, dest + "/KZTYPEGEN\n");
      struct stat st;
      ASSERT_EQ(stat((dest + "/KZTYPEGEN").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.runner);
    } else {
      EXPECT_EQ(r.exit, 1);
      EXPECT_EQ(r.err, "kztypegen-copy: " + parent + ", above " + dest + ", " + c.refusal);
      EXPECT_FALSE(fs::exists(dest));
    }
  }
  // The folder itself: another user's, or one others may write.
  const std::string others = Dir("top/others", 0700, kOther);
  const std::string open = Dir("top/open", 0777, 0);
  for (const std::string& dest : {others, open}) {
    const auto r = Copy({dest});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(dest + " must belong to you and be writable by you alone"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dest + "/KZTYPEGEN"));
  }
  fs::remove_all(top);
}
