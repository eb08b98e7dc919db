/*
 * Gathers, under one mutex, which records of a field were repaired and which tables have a doubted
 * code page. A count goes up only when a record is first marked in its entry's bit vector. The
 * calls that give news change state: one flags the entries it returns, the other moves an index to
 * the end of the list, so a repeated call returns only what has been added since.
 */
#include "platform/bde/ReadRepairs.h"

#include <algorithm>

namespace bde {

void ReadRepairs::CountZeroedDigits(const std::string& table, std::size_t field, const std::string& fieldName,
                                    std::uint64_t record, std::uint64_t recordCount) {
  const std::lock_guard lock(mutex_);
  Entry& e = columns_[{table, field}];
  if (e.seen.empty()) {
    e.fieldName = fieldName;
    e.seen.resize(static_cast<std::size_t>(recordCount));
  }
  // A table reopened after it grew may show records beyond the first count.
  if (record >= e.seen.size()) e.seen.resize(static_cast<std::size_t>(record) + 1);
  // Record 7 reported twice leaves records at 1: the second call finds its bit set.
  if (e.seen[static_cast<std::size_t>(record)]) return;
  e.seen[static_cast<std::size_t>(record)] = true;
  ++e.records;
}

std::vector<ReadRepairs::Column> ReadRepairs::ZeroedDigits() const {
  const std::lock_guard lock(mutex_);
  std::vector<Column> out;
  for (const auto& [key, e] : columns_) out.push_back({key.first, key.second, e.fieldName, e.records});
  return out;
}

std::vector<ReadRepairs::Column> ReadRepairs::NewZeroedDigits() {
  const std::lock_guard lock(mutex_);
  std::vector<Column> out;
  for (auto& [key, e] : columns_) {
    if (e.reported) continue;
    e.reported = true;
    out.push_back({key.first, key.second, e.fieldName, e.records});
  }
  return out;
}

void ReadRepairs::NoteCodePage(const std::string& table, const CodePageChoice& choice) {
  // Reads only the argument, so it needs no lock.
  if (choice.looksLike == 0 && choice.decodes) return;
  const std::lock_guard lock(mutex_);
  const bool known = std::any_of(doubted_.begin(), doubted_.end(), [&](const auto& d) { return d.table == table; });
  if (!known) doubted_.push_back({table, choice});
}

std::vector<ReadRepairs::DoubtedCodePage> ReadRepairs::NewDoubtedCodePages() {
  const std::lock_guard lock(mutex_);
  // The list only grows at its end, so the index stays valid: with 3 tables and 2 reported, this
  // copies the third.
  std::vector<DoubtedCodePage> out(doubted_.begin() + static_cast<std::ptrdiff_t>(doubtedReported_), doubted_.end());
  doubtedReported_ = doubted_.size();
  return out;
}

}  // namespace bde
