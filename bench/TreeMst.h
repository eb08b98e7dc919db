// The TREEMST.DB of the benchmarks, made by the test writer of tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/ParadoxWriter.h"

namespace kzbench {

// rows rows; distinct: every row a pair of its own (SYSTEMKUBN 0..9,
// JICHITAICODE from the row number, not in file order), else the 24 pairs of
// six codes over four categories.
inline void WriteTreeMst(const std::string& file, int rows, bool distinct) {
  kztest::ParadoxWriter w({{"SYSTEMKUBN", 'S'}, {"JICHITAICODE", 'A', 5}, {"BIKOU", 'A', 20}}, {});
  const char* codes[] = {"00020", "00021", "02000", "07000", "47000", "99999"};
  for (int i = 0; i < rows; ++i) {
    if (distinct) {
      char code[8];
      std::snprintf(code, sizeof code, "%05d", static_cast<int>((i * 7919LL) % 100000));
      w.Add({std::int64_t{(i / 100000 + i) % 10}, std::string(code), std::string("row")});
    } else {
      w.Add({std::int64_t{i % 7 == 0 ? 1 : 101 + (i / 6) % 3}, std::string(codes[i % 6]), std::string("row")});
    }
  }
  w.Write(file);
}

}  // namespace kzbench
