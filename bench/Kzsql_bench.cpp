// Exporting every row of a 1,000,000-row TREEMST.DB (three columns) to CSV
// with kzsql, beside the sqlite3 shell exporting the same rows from a SQLite
// file, each started as a process, in pairs. program_peak_MiB is kzsql's peak
// resident size, which should not grow with the rows in any format. And the
// sqlite3 shell reading the table through the SQLite extension, beside kzsql
// for the same statement (the goal: at most 1.2 times kzsql's time).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/Paired.h"
#include "tests/support/ParadoxWriter.h"

namespace fs = std::filesystem;

namespace {

struct Database {
  std::string folder;
  explicit Database(int rows) {
    char pattern[] = "/tmp/kzbench-kzsql-XXXXXX";
    folder = mkdtemp(pattern);
    kztest::ParadoxWriter w({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}, {"BIKOU", 'A', 20}}, {});
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/baseline.sqlite").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE TREEMST (SYSTEMKUBN INTEGER, JICHITAICODE TEXT, BIKOU TEXT); BEGIN", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO TREEMST VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
      char code[8];
      std::snprintf(code, sizeof code, "%05d", i % 100000);
      const std::string note = "row " + std::to_string(i);
      w.Add({std::int64_t{i % 300}, std::string(code), note});
      sqlite3_bind_int(insert, 1, i % 300);
      sqlite3_bind_text(insert, 2, code, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, note.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    w.Write(folder + "/TREEMST.DB");
  }
  ~Database() { fs::remove_all(folder); }
};

Database& Shared() {
  static Database db(1000000);
  return db;
}

void ExportCsv(benchmark::State& state, const char* format) {
  const Database& db = Shared();
  setenv("KZ_BDE_CONFIG", (db.folder + "/bde.cfg").c_str(), 1);
  setenv("TMPDIR", db.folder.c_str(), 1);
  long programPeak = 0, baselinePeak = 0;
  const std::string out = db.folder + "/out.txt";
  kzbench::RunPaired(
      state, [] {},
      [&] {
        return kzbench::RunProcess({KZSQL_PATH, "-m", format, "-o", out, db.folder, "SELECT * FROM TREEMST.DB"},
                                   &programPeak) == 0;
      },
      [&] {
        return kzbench::RunProcess({SQLITE3_PATH, "-csv", "-cmd", ".output " + out, db.folder + "/baseline.sqlite",
                                    "SELECT * FROM TREEMST"},
                                   &baselinePeak) == 0;
      });
  state.counters["program_peak_MiB"] = static_cast<double>(programPeak) / 1024;
  state.counters["baseline_peak_MiB"] = static_cast<double>(baselinePeak) / 1024;
}

void BM_KzsqlCsvBesideSqlite3(benchmark::State& state) { ExportCsv(state, "csv"); }

void BM_ExtensionCsvBesideKzsql(benchmark::State& state) {
  const Database& db = Shared();
  setenv("KZ_BDE_CONFIG", (db.folder + "/bde.cfg").c_str(), 1);
  setenv("TMPDIR", db.folder.c_str(), 1);
  const std::string out = db.folder + "/out.txt";
  const std::string sql = "SELECT * FROM TREEMST";
  kzbench::RunPaired(
      state, [] {},
      [&] {
        return kzbench::RunProcess({SQLITE3_PATH, "-csv", "-cmd", std::string(".load ") + KZ_EXTENSION_PATH, "-cmd",
                                    "CREATE VIRTUAL TABLE temp.TREEMST USING paradox('" + db.folder + "/TREEMST.DB')",
                                    "-cmd", ".output " + out, ":memory:", sql}) == 0;
      },
      [&] {
        return kzbench::RunProcess({KZSQL_PATH, "-m", "csv", "-o", out, db.folder, sql}) == 0;
      });
}
void BM_KzsqlJsonlBesideSqlite3(benchmark::State& state) { ExportCsv(state, "jsonl"); }
void BM_KzsqlTextBesideSqlite3(benchmark::State& state) { ExportCsv(state, "text"); }

}  // namespace

BENCHMARK(BM_KzsqlCsvBesideSqlite3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExtensionCsvBesideKzsql)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KzsqlJsonlBesideSqlite3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KzsqlTextBesideSqlite3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
