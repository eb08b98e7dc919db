// What the table reader repaired while it read values, for tools that tell
// their users: gathered over every table opened with the same
// OpenOptions::repairs, by table and field. Thread-safe.
//
// BCD values whose digits include nibbles above 9 are read with that digit
// and all after it as 0 (some writers leave junk in the low-order places);
// each record is counted once per field however often it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bde {

class ReadRepairs {
 public:
  struct Column {
    std::string table;      // the table's path, as it was opened
    std::size_t field = 0;  // 0-based
    std::string fieldName;  // as TableInfo gives it (empty when it has none)
    std::uint64_t records = 0;
  };

  // Every column so far, by table and field.
  std::vector<Column> ZeroedDigits() const;
  // The columns that no call of this has returned yet, so that each is
  // reported once.
  std::vector<Column> NewZeroedDigits();

  // The reader's: record of table's field had junk digits.
  void CountZeroedDigits(const std::string& table, std::size_t field, const std::string& fieldName,
                         std::uint64_t record, std::uint64_t recordCount);

 private:
  struct Entry {
    std::string fieldName;
    std::vector<bool> seen;  // by record
    std::uint64_t records = 0;
    bool reported = false;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::size_t>, Entry> columns_;
};

}  // namespace bde
