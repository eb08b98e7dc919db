// How kzsql reads each table's text: the engine chooses every table's code
// page from its evidence (header, language driver, the text itself) unless
// --codepage names one, and kzsql says which page it used and why, flagging
// a table whose text looks like another page or does not decode. It also
// reports what the reader repaired (BCD junk digits), once per column.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/bde/TableInfo.h"

class TDatabase;

namespace kzsql {

// Adds --codepage=value to options as bde::AddCodePageOption does, for a
// code page that the converters know. Why it was refused, in one line;
// empty when it was taken.
std::optional<std::string> AddCodePage(bde::OpenOptions& options, std::string_view value);

// Sets options to choose each table's code page, with the pages that
// --codepage named (codePages: codePage and tableCodePages as
// bde::AddCodePageOption filled them), and to count repairs.
void ChooseCodePages(bde::OpenOptions& options, const bde::OpenOptions& codePages);

// The first --codepage=TABLE=N whose TABLE is no table of the connected
// database, as a message; empty when each names one.
std::optional<std::string> CodePageForNoTable(const TDatabase& database);

// For the listing: "1252 (header; text looks like 1251)".
std::string CodePageText(const bde::TableInfo& info);
// For the JSON listing: ,"codePage":..,"codePageReason":..,"headerCodePage":..,
// "looksLike":..,"decodes":..
void AppendJsonCodePage(std::string& line, const bde::TableInfo& info);

// On standard error, what the reads since the last call brought up: each
// table read with a doubted code page, each column with junk digits.
void ReportReads(const TDatabase& database);

}  // namespace kzsql
