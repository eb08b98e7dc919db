/*
 * Receives damage findings from the engine's log, streams them as JSON lines into an optional
 * report, and sums them up on standard error at the end. The log calls Add for each finding; Add
 * counts blob file faults by table path and buffers the JSON text, which Flush hands to the file.
 * Finish joins the log's tallies with those counts to choose the lines and the exit code, so it
 * must come after the last read.
 */
#include "apps/kzsql/DamageReport.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "apps/kzsql/ResultPrinter.h"
#include "platform/win/Windows.h"

namespace kzsql {
namespace {

constexpr std::size_t kChunk = 1 << 16;

}  // namespace

std::string FindingJson(const bde::DamageFinding& f) {
  std::string s = "{\"table\":";
  AppendJsonString(s, f.table);
  s += ",\"kind\":\"" + std::string(bde::DamageKindName(f.kind)) + "\",\"block\":" + std::to_string(f.block) +
       ",\"offset\":" + std::to_string(f.offset) + ",\"recordsLost\":" + std::to_string(f.recordsLost) +
       ",\"recordsRecovered\":" + std::to_string(f.recordsRecovered) + ",\"detail\":";
  AppendJsonString(s, f.detail);
  // Only this kind has a cell behind it, so a reader of the report must expect these keys to be
  // absent from other findings.
  if (f.kind == bde::DamageKind::kUnavailableValue) {
    s += ",\"row\":" + std::to_string(f.row) + ",\"column\":";
    AppendJsonString(s, f.column);
    s += ",\"declaredLength\":" + std::to_string(f.declaredLength) + ",\"leader\":\"";
    static constexpr char kHex[] = "0123456789abcdef";
    // Two digits a byte, high half first: 0x4f becomes "4f". The unsigned type keeps the shift
    // from bringing in sign bits.
    for (const unsigned char c : f.leader) {
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
    s += "\",\"code\":" + std::to_string(f.code);
  }
  return s + "}";
}

// The callback holds this object's address, so the object must not be copied; log_ is declared
// last, after the members that Add touches.
DamageReport::DamageReport(const std::string& reportFile)
    : name_(reportFile), log_([this](const bde::DamageFinding& f) { Add(f); }) {
  if (name_.empty()) return;
  const auto target = win::Utf8ToCp932(name_);
  if (!target) throw std::runtime_error("the name " + name_ + " cannot be represented in code page 932");
  std::error_code ec;
  // An error while looking reads as "no folder" and leaves it to Open to give the reason.
  if (std::filesystem::is_directory(std::u8string(name_.begin(), name_.end()), ec))
    throw std::runtime_error("cannot write " + name_ + ": it is a folder");
  if (!file_.Open(*target, "KZD", win::ReplacingFile::Special::kWrittenInto))
    throw std::runtime_error("cannot write " + name_ + ": " + win::SystemErrorMessage(win::GetLastError()));
}

void DamageReport::Add(const bde::DamageFinding& f) {
  if (f.kind == bde::DamageKind::kBlobFileMissing || f.kind == bde::DamageKind::kBlobFileHeader) {
    // The count rises with each finding, while the latest detail replaces the one before. This
    // comes before the return below because Finish needs it without a report too.
    auto& [detail, count] = blobFile_[f.path];
    detail = f.detail;
    ++count;
  }
  if (name_.empty()) return;
  pending_ += FindingJson(f);
  pending_ += '\n';
  ++written_;
  if (pending_.size() >= kChunk) Flush();
}

void DamageReport::Flush() {
  // The first failure sticks and later text is dropped, so memory stays bounded and the file gets
  // no text after a gap.
  if (failure_.empty() && !pending_.empty() && !file_.Write(pending_.data(), pending_.size()))
    failure_ = win::SystemErrorMessage(win::GetLastError());
  pending_.clear();
}

int DamageReport::Finish() {
  // Summary gives a line per tally, in the same order.
  const std::vector<bde::DamageTally> tallies = log_.Tallies();
  const std::vector<std::string> lines = log_.Summary();
  bool lost = false;
  for (std::size_t i = 0; i < lines.size() && i < tallies.size(); ++i) {
    const bde::DamageTally& t = tallies[i];
    const auto blob = blobFile_.find(t.path);
    const std::uint64_t blobFindings = blob != blobFile_.end() ? blob->second.second : 0;
    // Blob file faults alone are no loss: 3 findings with 1 of them a blob file fault leave the
    // table lost, 1 with 1 does not. Tallies that name a column count as lost in any case.
    const bool tableLost = t.column.empty() && t.findings > blobFindings;
    lost |= !t.column.empty() || tableLost;
    // With a report, the tables' own lines are in it; the cells stay on the
    // terminal, as they are what a user reads first.
    if (!name_.empty() && t.column.empty()) continue;
    if (tableLost) std::fprintf(stderr, "kzsql: %s\n", lines[i].c_str());
    if (t.column.empty() && blobFindings != 0)
      std::fprintf(stderr, "kzsql: %s: %s\n", t.table.c_str(), blob->second.first.c_str());
    if (!t.column.empty()) std::fprintf(stderr, "kzsql: %s\n", lines[i].c_str());
  }
  if (name_.empty()) return lost ? 1 : 0;
  Flush();
  // Commit only after a clean Flush; a report that failed is not put in place, and makes the
  // result 1 even if nothing was lost.
  if (failure_.empty() && !file_.Commit(false)) failure_ = win::SystemErrorMessage(win::GetLastError());
  if (!failure_.empty()) {
    std::fprintf(stderr, "kzsql: the damage report could not be written: %s\n", failure_.c_str());
    return 1;
  }
  if (written_ != 0)
    std::fprintf(stderr, "kzsql: %zu finding%s written to %s\n", written_, written_ == 1 ? "" : "s", name_.c_str());
  return lost ? 1 : 0;
}

}  // namespace kzsql
