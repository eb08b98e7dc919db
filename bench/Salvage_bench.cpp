// Salvaging an undamaged table beside the normal read of it in the same run:
// a 1,000,000-row TREEMST.DB made by the test writer, opened and read whole
// (every field of every record). Both must give the same records; salvage
// should cost nothing more when there is nothing to salvage.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/TreeMst.h"
#include "platform/bde/Damage.h"
#include "platform/bde/ParadoxTable.h"

namespace {

struct Table {
  std::string folder;
  std::string file;
  Table() {
    char pattern[] = "/tmp/kzbench-salvage-XXXXXX";
    folder = mkdtemp(pattern);
    file = folder + "/TREEMST.DB";
    kzbench::WriteTreeMst(file, 1000000, true);
  }
  ~Table() { std::filesystem::remove_all(folder); }
};

Table& Shared() {
  static Table t;
  return t;
}

std::uint64_t Mix(const bde::Value& v) {
  if (v.IsNull()) return 0;
  if (v.Kind() == bde::ValueKind::kInteger) return static_cast<std::uint64_t>(v.AsInteger());
  return v.Bytes().size() * 256 + static_cast<unsigned char>(v.Bytes()[0]);
}

// A digest of every value read, so that both reads can be compared.
std::uint64_t ReadWhole(const bde::OpenOptions& options) {
  const auto table = bde::ParadoxTable::Open(Shared().file, {}, options);
  bde::Cursor cursor = table->NewCursor();
  const std::size_t fields = table->Info().fields.size();
  std::uint64_t digest = 0;
  while (cursor.Next())
    for (std::size_t f = 0; f < fields; ++f) digest = digest * 1099511628211u + Mix(cursor.GetChecked(f));
  return digest;
}

std::uint64_t& Expected() {
  static std::uint64_t digest = ReadWhole({});
  return digest;
}

void BM_NormalRead(benchmark::State& state) {
  for (auto _ : state)
    if (ReadWhole({}) != Expected()) state.SkipWithError("the normal read changed");
}

void BM_SalvageRead(benchmark::State& state) {
  for (auto _ : state) {
    bde::DamageLog log;
    bde::OpenOptions options;
    options.salvage = true;
    options.damage = &log;
    if (ReadWhole(options) != Expected()) state.SkipWithError("salvage read other records than the normal read");
    if (!log.Empty()) state.SkipWithError("salvage reported damage in an undamaged table");
  }
}

}  // namespace

BENCHMARK(BM_NormalRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SalvageRead)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
