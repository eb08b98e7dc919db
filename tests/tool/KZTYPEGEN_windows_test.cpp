// The tool as the system's Windows programs run it: the real exit codes, the
// marker beside the executable, the shared sample pair plain and encrypted.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
namespace fs = std::filesystem;

namespace {

class WindowsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = home_.MakeDir("bin") + "/KZTYPEGEN.exe";
    fs::copy_file(KZTYPEGEN_PATH, tool_);
  }

  kztest::ProgramResult Tool(const std::vector<std::string>& args, const char* password = nullptr) {
    return kztest::RunProgram(
        tool_, args,
        {{"KZ_BDE_CONFIG", home_.Native() + "/bde.cfg"},
         {"TMP", home_.Native()},
         {"TEMP", home_.Native()},
         {"KZ_DATABASE_PASSWORD", password ? std::optional<std::string>(password) : std::nullopt}},
        {}, 120);
  }

  std::string Marker() const { return home_.Native() + "/bin/KZTYPEGEN.NG"; }

  ScratchFolder home_;
  std::string tool_;
};

// Windows hands the caller the whole 32-bit code, not its low eight bits.
constexpr int kNoDatabasePath = -9998;
constexpr int kNoTypeID = -9990;

}  // namespace

TEST_F(WindowsToolTest, SharedSamplesPlainAndEncrypted) {
  const std::string samples = kztest::MadeHereSamples();
  if (samples.empty()) GTEST_SKIP() << "no sample tables at " << KZ_SAMPLES_DIR;
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    ScratchFolder db;
    fs::copy_file(samples + (encrypted ? "/TREEMST_ENC.DB" : "/TREEMST.DB"), db.Native() + "/TREEMST.DB");
    fs::copy_file(samples + (encrypted ? "/TANSUREFERMST_ENC.DB" : "/TANSUREFERMST.DB"),
                  db.Native() + "/TANSUREFERMST.DB");
    const std::string out = db.Write("typeid.txt");
    // Both separators, as the callers pass them; the database folder once
    // relative to the current one (the tool's, inherited), with backslashes.
    const fs::path here = fs::current_path();
    fs::current_path(fs::path(db.Native()).parent_path());
    const std::string relative = ".\\" + fs::path(db.Native()).filename().string() + "\\";
    const auto r = Tool({"-p", encrypted ? relative : db.Win(), "-f", db.Native() + "/typeid.txt"},
                        encrypted ? "kz-secret" : nullptr);
    fs::current_path(here);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(kztest::ReadFile(out), "0F3B1F6D12E479E97B1694296F140CC7");
    EXPECT_EQ(kztest::ReadFile(db.Native() + "/ADMINIMST.ID").substr(0, 4), "PXML");
    EXPECT_FALSE(fs::exists(Marker()));
  }
}

TEST_F(WindowsToolTest, RealExitCodesAndTheMarker) {
  ScratchFolder db;
  const auto noPath = Tool({"-f", db.Native() + "/typeid.txt"});
  EXPECT_EQ(noPath.exit, kNoDatabasePath) << noPath.err;
  EXPECT_TRUE(fs::exists(Marker()));

  const auto noFile = Tool({"-p", db.Win(), "-f", db.Native() + "/missing.txt"});
  EXPECT_EQ(noFile.exit, kNoTypeID) << noFile.err;
  EXPECT_TRUE(fs::exists(Marker()));
  EXPECT_FALSE(fs::exists(db.Native() + "/missing.txt"));
}
