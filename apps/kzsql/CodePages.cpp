/*
 * Turns --codepage values into table options, checks them against a connected folder, and words
 * the outcome for the listings and for standard error. AddCodePage fills an options object while
 * the command line is read; ChooseCodePages then carries its pages into the options that tables
 * are opened with and attaches a fresh repairs counter. ReportReads later drains that counter
 * through the database's TableOptions, and prints nothing when none is attached.
 */
#include "apps/kzsql/CodePages.h"

#include <cstdio>
#include <memory>

#include "platform/bde/CodePageChoice.h"
#include "platform/bde/DBTables.h"
#include "platform/bde/ReadRepairs.h"
#include "platform/vcl/Classes.h"
#include "platform/win/Windows.h"

namespace kzsql {
namespace {

// The file name of a native path (UTF-8 on both systems).
std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What speaks against the page chosen, empty when nothing does.
std::string Doubt(const bde::CodePageChoice& c) {
  std::string doubt = c.decodes ? "" : "text does not decode";
  // looksLike 0 means no other page suggested itself. With both doubts the parts join as "text
  // does not decode, looks like ...", so the word "text" is said once.
  if (c.looksLike != 0)
    doubt += (doubt.empty() ? "text looks like " : ", looks like ") + bde::CodePageName(c.looksLike);
  return doubt;
}

}  // namespace

std::optional<std::string> AddCodePage(bde::OpenOptions& options, std::string_view value) {
  // Split at the last '=', so a table name may hold one itself: "A=B.DB=866" gives the page name
  // "866". Without '=' the whole value is the page name.
  const size_t eq = value.rfind('=');
  const std::string_view name = eq == std::string_view::npos ? value : value.substr(eq + 1);
  const auto page = bde::ParseCodePage(name);
  // A name can parse and still have no converter, so a trial converter to UTF-8 is built. A page
  // refused here leaves options untouched.
  if (!page || !bde::CodePageConverter("UTF-8", *page).Valid())
    return "unknown code page '" + std::string(name) +
           "' (a number such as 866, or a name: cp866, windows-1251, roman8)";
  if (!bde::AddCodePageOption(options, value)) return "--codepage=" + std::string(value) + " names no table (TABLE=N)";
  return std::nullopt;
}

void ChooseCodePages(bde::OpenOptions& options, const bde::OpenOptions& codePages) {
  options.chooseCodePage = true;
  options.codePage = codePages.codePage;
  options.tableCodePages = codePages.tableCodePages;
  // Held by shared pointer, so copies of these options count into one object, the one ReportReads
  // asks.
  options.repairs = std::make_shared<bde::ReadRepairs>();
}

std::optional<std::string> CodePageForNoTable(const TDatabase& database) {
  TStringList files;
  database.GetTableNames(files);
  for (const bde::TableCodePage& entry : database.TableOptions.tableCodePages) {
    // Options with this one entry make the engine's own name matching answer for it alone; with
    // the full list, another entry could match the file and hide a mistyped one.
    bde::OpenOptions one;
    one.tableCodePages = {entry};
    bool found = false;
    for (int i = 0; i < files.Count() && !found; ++i) {
      // A file name that has no UTF-8 form counts as no match.
      const auto name = win::Cp932ToUtf8(files.Get(i));
      found = name && bde::OptionCodePage(one, *name) >= 0;
    }
    if (!found)
      return "--codepage=" + entry.table + "=" + bde::CodePageName(entry.codePage) + ": the folder has no table " +
             entry.table;
  }
  return std::nullopt;
}

std::string CodePageText(const bde::TableInfo& info) {
  const bde::CodePageChoice& c = info.codePageChoice;
  std::string text = bde::CodePageName(c.codePage) + " (" + bde::CodePageReasonName(c.reason);
  // The header's page is shown only where it exists and was overruled: header 1252 with 1251
  // chosen adds ", header" and the name of 1252.
  if (info.codePage != 0 && info.codePage != c.codePage) text += ", header " + bde::CodePageName(info.codePage);
  if (const std::string doubt = Doubt(c); !doubt.empty()) text += "; " + doubt;
  return text + ")";
}

void AppendJsonCodePage(std::string& line, const bde::TableInfo& info) {
  const bde::CodePageChoice& c = info.codePageChoice;
  line += ",\"codePage\":" + std::to_string(c.codePage) + ",\"codePageReason\":\"" + bde::CodePageReasonName(c.reason) +
          "\",\"headerCodePage\":" + std::to_string(info.codePage) +
          ",\"looksLike\":" + (c.looksLike != 0 ? std::to_string(c.looksLike) : "null") +
          ",\"decodes\":" + (c.decodes ? "true" : "false");
}

void ReportReads(const TDatabase& database) {
  const std::shared_ptr<bde::ReadRepairs>& repairs = database.TableOptions.repairs;
  if (!repairs) return;
  for (const auto& d : repairs->NewDoubtedCodePages()) {
    const std::string name = FileName(d.table);
    const bde::CodePageChoice& c = d.choice;
    std::string advice = c.looksLike != 0 ? "--codepage=" + name + "=" + bde::CodePageName(c.looksLike) + " reads it so"
                                          : "--codepage=" + name + "=N names its code page";
    std::fprintf(stderr, "kzsql: %s: text read as code page %s (%s): %s; %s\n", name.c_str(),
                 bde::CodePageName(c.codePage).c_str(), bde::CodePageReasonName(c.reason), Doubt(c).c_str(),
                 advice.c_str());
  }
  for (const auto& column : repairs->NewZeroedDigits()) {
    // The field index counts from 0, so an unnamed first field is reported as FIELD1.
    const std::string field = column.fieldName.empty() ? "FIELD" + std::to_string(column.field + 1) : column.fieldName;
    std::fprintf(stderr,
                 "kzsql: %s: column %s: %llu record%s with BCD digits that are no decimal digits, read as 0 from the "
                 "first of them on\n",
                 FileName(column.table).c_str(), field.c_str(), static_cast<unsigned long long>(column.records),
                 column.records == 1 ? "" : "s");
  }
}

}  // namespace kzsql
