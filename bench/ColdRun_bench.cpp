// A cold run of KZTYPEGEN (no identification file: both statements run over
// the tables) on a TREEMST.DB of 250,000, 500,000 and 1,000,000 rows, beside a
// program that reads that file's bytes and then commits a small file as
// durably as the tool commits the identification file (write, flush, rename,
// flush of the folder), each started as a process, in pairs. The goal (at
// most twice that program) is BM_ColdRun's; BM_ColdRunBesideRead gives the
// 1,000,000-row run beside the read alone, as cat does it, for scale.
// program_peak_MiB is the tool's peak resident size (getrusage of the child),
// which should not grow with the rows: DISTINCT keeps only the pairs. With a
// Windows build, the 1,000,000-row pair of its Windows programs under Wine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/Paired.h"
#include "bench/TreeMst.h"
#include "bench/Wine.h"

namespace fs = std::filesystem;

namespace {

struct Database {
  std::string folder;
  // distinct: every row a pair of its own (SYSTEMKUBN 0..9, JICHITAICODE the
  // row number's last five digits), else six codes over four categories.
  explicit Database(int rows, bool distinct = false) {
    char pattern[] = "/tmp/kzbench-cold-XXXXXX";
    folder = mkdtemp(pattern);
    for (const char* table : {"/ADMINIMST.DB", "/TANSUREFERMST.DB"})
      fs::copy_file(std::string(KZ_SOURCE_DIR) + "/examples/database" + table, folder + table);
    kzbench::WriteTreeMst(folder + "/TREEMST.DB", rows, distinct);
    std::FILE* f = std::fopen((folder + "/typeid.txt").c_str(), "w");
    std::fclose(f);
  }
  ~Database() { fs::remove_all(folder); }
};

Database& Shared(int rows, bool distinct = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Database>> databases;
  auto& db = databases[{rows, distinct}];
  if (!db) db = std::make_unique<Database>(rows, distinct);
  return *db;
}

// The file the baseline commits, in the folder where the tool commits its own.
std::vector<std::string> DurableBaseline(const Database& db) {
  return {db.folder + "/TREEMST.DB", db.folder + "/BASELINE.ID"};
}
std::vector<std::string> ReadBaseline(const Database& db) { return {db.folder + "/TREEMST.DB"}; }

void Cold(benchmark::State& state, const Database& db, const std::vector<std::string>& baselineArgs) {
  setenv("KZ_BDE_CONFIG", (db.folder + "/bde.cfg").c_str(), 1);
  setenv("TMPDIR", db.folder.c_str(), 1);
  long programPeak = 0, baselinePeak = 0;
  kzbench::RunPaired(
      state, [&] { fs::remove(db.folder + "/ADMINIMST.ID"); },
      [&] {
        return kzbench::RunProcess({KZTYPEGEN_PATH, "-p", db.folder, "-f", db.folder + "/typeid.txt"}, &programPeak) ==
               0;
      },
      [&] {
        std::vector<std::string> argv = {BASELINE_PATH};
        argv.insert(argv.end(), baselineArgs.begin(), baselineArgs.end());
        return kzbench::RunProcess(argv, &baselinePeak) == 0;
      });
  state.counters["program_peak_MiB"] = static_cast<double>(programPeak) / 1024.0;
  state.counters["baseline_peak_MiB"] = static_cast<double>(baselinePeak) / 1024.0;
}

void BM_ColdRun(benchmark::State& state) {
  const Database& db = Shared(static_cast<int>(state.range(0)));
  Cold(state, db, DurableBaseline(db));
}

void BM_ColdRunBesideRead(benchmark::State& state) {
  const Database& db = Shared(static_cast<int>(state.range(0)));
  Cold(state, db, ReadBaseline(db));
}

// Every row a distinct pair: what DISTINCT keeps grows with the rows, and must
// stay compact (goal: a peak under 64 MiB and under ten times the time of
// reading the file, the baseline here, for 1,000,000 pairs).
void BM_ColdRunDistinctPairs(benchmark::State& state) {
  const Database& db = Shared(static_cast<int>(state.range(0)), true);
  Cold(state, db, ReadBaseline(db));
}

// Wine's own peak is in program_peak_MiB too: it says nothing of the tool.
void BM_ColdRunWine(benchmark::State& state) {
  static const kzbench::Wine wine(KZ_WINDOWS_BUILD);
  if (!wine.Ready()) {
    state.SkipWithError("no Windows build (make windows) or no Wine: skipped");
    return;
  }
  const Database& db = Shared(static_cast<int>(state.range(0)));
  kzbench::RunPaired(
      state, [&] { fs::remove(db.folder + "/ADMINIMST.ID"); },
      [&] {
        return wine.Run(wine.Tool(), {"-p", db.folder, "-f", db.folder + "/typeid.txt"}) == 0;
      },
      [&] { return wine.Run(wine.ColdBaseline(), DurableBaseline(db)) == 0; });
}

}  // namespace

BENCHMARK(BM_ColdRun)
    ->Arg(1000)
    ->Arg(250000)
    ->Arg(500000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_ColdRunBesideRead)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ColdRunDistinctPairs)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ColdRunWine)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
