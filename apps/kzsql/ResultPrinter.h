// The rows of a statement written in one of kzsql's formats: a format
// specification in, text out (the shape of the sqlite3 shell's result
// formatter). Values are written from the engine's own form: integers and
// doubles exactly (the shortest text that reads back to the same double),
// binary values in an explicit form, so that every format stays whole
// whatever the bytes are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "apps/kzsql/Output.h"
#include "platform/bde/SqlStatement.h"

namespace kzsql {

enum class Format { kText, kCsv, kTsv, kJson, kJsonl, kLine };

struct FormatSpec {
  Format format = Format::kText;
  bool header = true;     // column names (text, csv, tsv)
  bool raw = false;       // text is as stored, not UTF-8: JSON gives it in the binary form
  bool base64 = false;    // binary values in base64, else \x and hex digits
  size_t maxWidth = 40;   // widest column of the text format; 0: no limit
  bool progress = false;  // a count of rows on standard error
};

// Writes the result of statement, stepping it from its first row. Raises
// what stepping raises; the rows before stay written (the text format's
// held rows too), a row cut short does not.
void PrintResult(bde::SqlStatement& statement, const FormatSpec& spec, Output& out);

// What goes between the results of two statements.
std::string_view ResultSeparator(const FormatSpec& spec);

// A value as a terminal shows it: control characters made visible (a line
// break would end the row), cut to limit columns (0: none) with an ellipsis.
struct Cell {
  std::string text;
  size_t width = 0;  // in display columns
};
Cell Shown(std::string_view value, size_t limit);

// value, which must be UTF-8, as a JSON string.
void AppendJsonString(std::string& s, std::string_view value);

}  // namespace kzsql
