// What the table reader repaired while it read values, and the tables whose
// code page it doubts, for tools that tell their users: gathered over every
// table opened with the same OpenOptions::repairs, by table and field.
// Thread-safe.
//
// BCD values whose digits include nibbles above 9 are read with that digit
// and all after it as 0 (some writers leave junk in the low-order places);
// each record is counted once per field however often it is read.
//
// A table's code page is doubted when its CodePageChoice is to be flagged:
// its text looks like another code page, or does not decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/bde/TableInfo.h"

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

  struct DoubtedCodePage {
    std::string table;  // the table's path, as it was opened
    CodePageChoice choice;
  };
  // The tables with a doubted code page that no call of this has returned
  // yet, in the order they were first opened; each table once.
  std::vector<DoubtedCodePage> NewDoubtedCodePages();

  // The reader's: record of table's field had junk digits.
  void CountZeroedDigits(const std::string& table, std::size_t field, const std::string& fieldName,
                         std::uint64_t record, std::uint64_t recordCount);
  // The reader's: table was opened with choice; kept when it is flagged.
  void NoteCodePage(const std::string& table, const CodePageChoice& choice);

 private:
  struct Entry {
    std::string fieldName;
    std::vector<bool> seen;  // by record
    std::uint64_t records = 0;
    bool reported = false;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::size_t>, Entry> columns_;
  std::vector<DoubtedCodePage> doubted_;
  std::size_t doubtedReported_ = 0;
};

}  // namespace bde
