// What kzsql tells of the damage that the engine read past: blob cells that
// are unavailable (always) and what salvage lost or recovered (--salvage).
// Each finding is one JSON object a line in the report file the user names,
// written by the replacing writer as -o is (and, like the findings, kept even
// when a statement fails later); on standard error one line per table and
// per table and column, or with a report the column lines and where the
// report is.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/bde/Damage.h"
#include "platform/win/ReplacingFile.h"

namespace kzsql {

class DamageReport {
 public:
  // reportFile: UTF-8; empty for none. Raises std::runtime_error when the
  // report cannot be made.
  explicit DamageReport(const std::string& reportFile);
  DamageReport(const DamageReport&) = delete;
  DamageReport& operator=(const DamageReport&) = delete;

  // For OpenOptions::damage; it must outlive the tables opened with it.
  bde::DamageLog& Log() { return log_; }

  // Says on standard error what was lost and commits the report. 1 when
  // anything was lost or unavailable (or the report could not be written),
  // else 0: a blob file missing or damaged alone loses nothing until a value
  // that it holds is read.
  int Finish();

 private:
  void Add(const bde::DamageFinding& f);
  void Flush();

  std::string name_;  // the report's name as typed; empty for none
  win::ReplacingFile file_;
  std::string pending_;
  std::string failure_;
  std::size_t written_ = 0;
  // Per table (path): what was wrong with its blob file, and how many of its
  // table findings that was.
  std::map<std::string, std::pair<std::string, std::uint64_t>> blobFile_;
  bde::DamageLog log_;
};

// One finding as a JSON object, without a line break.
std::string FindingJson(const bde::DamageFinding& f);

}  // namespace kzsql
