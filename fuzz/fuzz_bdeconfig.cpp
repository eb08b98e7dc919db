// The engine's configuration file over arbitrary bytes: every node is listed,
// the aliases are read, and FixBDEConfig runs twice. A file that does not
// parse must be left byte for byte; one that does must still parse after the
// fix, and the second fix must change nothing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "lib/db/LibFixBDEConfig.h"
#include "platform/bde/EngineConfig.h"

namespace {

std::string ConfigFile() {
  // Memory-backed where there is one: each change syncs the file and folder.
  static const std::string file = [] {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp != nullptr ? tmp : "/tmp";
    const std::string f = folder + "/fuzz_bdeconfig." + std::to_string(getpid()) + ".cfg";
    setenv("KZ_BDE_CONFIG", f.c_str(), 1);
    std::atexit([] { unlink(std::getenv("KZ_BDE_CONFIG")); });
    return f;
  }();
  return file;
}

std::string ReadAll(const std::string& file) {
  std::string text;
  if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Lists the node and, to a small depth, its children; returns the result of
// opening it.
bde::DBIResult Walk(const std::string& path, int depth) {
  bde::hDBICur cursor = nullptr;
  const bde::DBIResult opened =
      bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADONLY, bde::cfgPersistent, path.c_str(), &cursor);
  if (opened != bde::DBIERR_NONE) {
    FUZZ_CHECK(cursor == nullptr);
    return opened;
  }
  bde::CFGDesc record{};
  std::vector<std::string> children;
  while (bde::DbiGetNextRecord(cursor, bde::dbiNOLOCK, &record) == bde::DBIERR_NONE) {
    FUZZ_CHECK(record.szNodeName[sizeof record.szNodeName - 1] == '\0');
    FUZZ_CHECK(record.szValue[sizeof record.szValue - 1] == '\0');
    FUZZ_CHECK(!record.bHasSubnodes || record.szValue[0] == '\0');
    if (record.bHasSubnodes) children.emplace_back(record.szNodeName);
  }
  FUZZ_CHECK(bde::DbiCloseCursor(&cursor) == bde::DBIERR_NONE && cursor == nullptr);
  if (depth < 3)
    for (const std::string& child : children)
      FUZZ_CHECK(Walk((path == "\\" ? path : path + "\\") + child, depth + 1) == bde::DBIERR_NONE);
  return opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string file = ConfigFile();
  const std::string before(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << before;
  }
  FUZZ_CHECK(bde::DbiInit(nullptr) == bde::DBIERR_NONE);
  const bool parses = Walk("\\", 0) == bde::DBIERR_NONE;
  std::vector<std::string> aliases;
  if (bde::GetAliasNames(aliases) == bde::DBIERR_NONE) {
    FUZZ_CHECK(parses);
    std::vector<bde::CfgParam> params;
    for (const std::string& alias : aliases) FUZZ_CHECK(bde::GetAliasParams(alias, params) == bde::DBIERR_NONE);
  }
  FUZZ_CHECK(bde::DbiExit() == bde::DBIERR_NONE);

  FixBDEConfig();
  const std::string fixed = ReadAll(file);
  if (!parses) {
    FUZZ_CHECK(fixed == before);
    return 0;
  }
  FUZZ_CHECK(bde::DbiInit(nullptr) == bde::DBIERR_NONE);
  FUZZ_CHECK(Walk("\\", 0) == bde::DBIERR_NONE);
  FUZZ_CHECK(bde::DbiExit() == bde::DBIERR_NONE);
  FixBDEConfig();
  FUZZ_CHECK(ReadAll(file) == fixed);
  return 0;
}
