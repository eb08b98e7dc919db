// The catalogue statement of the identification tool over a 1,000,000-row
// TREEMST.DB made by the test writer, beside reading the file's bytes in the
// same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/TreeMst.h"
#include "platform/bde/LocalSql.h"
#include "platform/win/Windows.h"

namespace {

// distinct: every row a pair of its own, else 24 pairs in all.
struct Table {
  std::string native;  // the folder
  std::string file;
  explicit Table(bool distinct) {
    char pattern[] = "/tmp/kzbench-sql-XXXXXX";
    native = mkdtemp(pattern);
    file = native + "/TREEMST.DB";
    kzbench::WriteTreeMst(file, 1000000, distinct);
  }
  ~Table() { std::filesystem::remove_all(native); }
};

Table& Shared(bool distinct = false) {
  static Table few(false);
  if (!distinct) return few;
  static Table all(true);
  return all;
}

void ReadFileBytes(benchmark::State& state, const std::string& file) {
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    FILE* f = std::fopen(file.c_str(), "rb");
    size_t total = 0;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) total += n;
    std::fclose(f);
    benchmark::DoNotOptimize(total);
  }
}

void DistinctStatement(benchmark::State& state, const std::string& native, int pairs) {
  const std::string folder = *win::WindowsPath(native + "/");
  std::vector<std::string> passwords;
  bde::LocalSql sql(folder, &passwords);
  for (auto _ : state) {
    auto s =
        sql.Prepare("SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST.DB\r\nORDER BY SYSTEMKUBN, JICHITAICODE");
    int rows = 0;
    for (bool more = s->First(); more; more = s->Next()) ++rows;
    if (rows != pairs) state.SkipWithError("wrong number of pairs");
  }
}

void BM_ReadFileBytes(benchmark::State& state) { ReadFileBytes(state, Shared().file); }
void BM_DistinctStatement(benchmark::State& state) { DistinctStatement(state, Shared().native, 4 * 6); }
// A million rows, each a pair of its own: the baseline is the same file's bytes.
void BM_ReadFileBytesAllDistinct(benchmark::State& state) { ReadFileBytes(state, Shared(true).file); }
void BM_DistinctStatementAllDistinct(benchmark::State& state) {
  DistinctStatement(state, Shared(true).native, 1000000);
}

}  // namespace

BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DistinctStatement)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileBytesAllDistinct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DistinctStatementAllDistinct)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
