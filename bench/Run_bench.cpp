// A warm run of KZTYPEGEN (the identification file is current, nothing is
// rebuilt) beside a minimal program doing the same input and output, each
// started as a process, in pairs: the tool linked against the libraries'
// archives (the portable tarball's) and the tool linked against the system's
// shared libraries (the Debian package's); with a Windows build, the same
// pair of its Windows programs under Wine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/Paired.h"
#include "bench/Wine.h"

namespace fs = std::filesystem;

namespace {

struct Database {
  std::string folder;
  Database() {
    char pattern[] = "/tmp/kzbench-run-XXXXXX";
    folder = mkdtemp(pattern);
    fs::copy(std::string(KZ_SOURCE_DIR) + "/examples/database", folder);
    setenv("KZ_BDE_CONFIG", (folder + "/bde.cfg").c_str(), 1);
    setenv("TMPDIR", folder.c_str(), 1);
    std::FILE* f = std::fopen((folder + "/typeid.txt").c_str(), "w");
    std::fclose(f);
    Run(KZTYPEGEN_PATH);  // the cold run that writes ADMINIMST.ID
  }
  ~Database() { fs::remove_all(folder); }

  int Run(const std::string& program) const {
    const std::string out = folder + "/typeid.txt";
    if (program == KZTYPEGEN_PATH || program == KZTYPEGEN_SHARED_PATH)
      return kzbench::RunProcess({program, "-p", folder, "-f", out});
    return kzbench::RunProcess({program, folder, out});
  }
};

Database& Shared() {
  static Database db;
  return db;
}

void BM_WarmRun(benchmark::State& state) {
  if (!KZ_STATIC_PROGRAMS) {
    state.SkipWithError("this build links the programs shared (KZ_STATIC_PROGRAMS is off): see WarmRunShared");
    return;
  }
  kzbench::RunPaired(
      state, [] {}, [] { return Shared().Run(KZTYPEGEN_PATH) == 0; }, [] { return Shared().Run(BASELINE_PATH) == 0; });
}

void BM_WarmRunShared(benchmark::State& state) {
  kzbench::RunPaired(
      state, [] {}, [] { return Shared().Run(KZTYPEGEN_SHARED_PATH) == 0; },
      [] { return Shared().Run(BASELINE_PATH) == 0; });
}

const kzbench::Wine& Windows() {
  static const kzbench::Wine wine(KZ_WINDOWS_BUILD);
  return wine;
}

void BM_WarmRunWine(benchmark::State& state) {
  const kzbench::Wine& wine = Windows();
  if (!wine.Ready()) {
    state.SkipWithError("no Windows build (make windows) or no Wine: skipped");
    return;
  }
  const Database& db = Shared();
  const std::string out = db.folder + "/typeid.txt";
  if (wine.Run(wine.Tool(), {"-p", db.folder, "-f", out}) != 0) {  // its own identification file's stamps
    state.SkipWithError("KZTYPEGEN.exe failed");
    return;
  }
  kzbench::RunPaired(
      state, [] {},
      [&] {
        return wine.Run(wine.Tool(), {"-p", db.folder, "-f", out}) == 0;
      },
      [&] {
        return wine.Run(wine.WarmBaseline(), {db.folder, out}) == 0;
      });
}

}  // namespace

BENCHMARK(BM_WarmRun)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WarmRunShared)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WarmRunWine)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
