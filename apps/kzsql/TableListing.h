// What kzsql does with every table of a folder: the listing (file version,
// records, code page, encryption, fields, primary key and index files), the
// schema as CREATE TABLE statements, and the export to a new SQLite file. A table that cannot be
// read is named with the reason and the others go on; each returns 1 when
// there was such a table (they are then named on standard error), else 0.
#pragma once

#include <string>

#include "apps/kzsql/Output.h"
#include "apps/kzsql/ResultPrinter.h"

class TDatabase;

namespace kzsql {

// As text, or one JSON object per table with Format::kJson or kJsonl.
int ListTables(const TDatabase& database, const FormatSpec& spec, Output& out);

// Each table as the engine declares it, so that the statements run on it are
// written against these names and types, named as the export names it, with
// its primary key.
int PrintSchema(const TDatabase& database, Output& out);

// Into the new SQLite file nativePath (which must not exist), a table each,
// named without ".DB", with its primary key unless its records break it
// (then named on standard error); a table with a value that cannot be read
// is left out whole. progress: a bar on standard error.
int ExportTables(const TDatabase& database, const std::string& nativePath, bool progress);

}  // namespace kzsql
