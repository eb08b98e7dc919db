// The tables a statement names, read from its words as SQLite splits them
// (names bare, in "", [] or ``; strings, numbers, comments), before SQLite
// sees it: the engine makes every table of the folder known up front, and
// these tell it which of a statement's two-part names (TREEMST.DB, which
// SQLite would take for table DB of a schema TREEMST) are tables of the
// folder, and which table a statement that does not prepare lacks.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bde {

struct TableReference {
  std::string name;                // as SQL means it, quotes taken off; "A.B" for the two parts A and B
  std::string first, second;       // A and B of a name in two parts
  std::size_t begin = 0, end = 0;  // the text that names it
  bool twoParts = false;
  // Where only a table can stand: after FROM, JOIN, INTO, UPDATE or TABLE, or
  // after a comma in a FROM clause. Otherwise a two-part name followed by a
  // further part (TREEMST.DB.SYSTEMKUBN: a column of the table).
  bool tablePosition = false;
  bool function = false;  // followed by "(": a table-valued function
};

struct StatementTables {
  std::vector<TableReference> tables;
  // Names the statement defines itself (WITH X AS (...)), upper-cased.
  std::set<std::string> defined;
};

// ASCII letters upper-cased, other bytes kept: names compare as SQLite's do.
std::string UpperAscii(std::string_view text);

StatementTables FindTableReferences(std::string_view sql);

}  // namespace bde
