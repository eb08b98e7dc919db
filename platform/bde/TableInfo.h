// What a Paradox table is made of, as the engine describes it to its callers:
// the layout of the fields (their type codes are FieldTypes.h's) and of the
// table, and how a table is opened. Plain values; the reader (ParadoxTable.h)
// fills them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bde/FieldTypes.h"

namespace bde {

class ReadRepairs;
class DamageLog;

struct FieldInfo {
  std::optional<std::string> name;  // code page 932; empty when it cannot represent the stored name
  std::string storedName;           // the name's bytes as stored, in the table's code page
  std::uint8_t type = 0;            // ftype code
  std::uint8_t sizeByte = 0;        // as stored: the length, or for BCD the decimal places
  std::uint16_t width = 0;          // bytes in the record
  std::uint16_t offset = 0;         // position in the record
};

// How the code page that a table's text is read in was chosen
// (CodePageChoice.h).
enum class CodePageReason : std::uint8_t {
  kHeader,    // the header's code page
  kHint,      // the language driver's: the collation byte or the sort order name
  kDetected,  // the text's statistics, among the hints' code pages or, when none of them fits, alone
  kOption,    // the caller's, for every table or for this one
  kDefault,   // no evidence at all: the system's code page 932
};

struct CodePageChoice {
  std::uint16_t codePage = 0;  // TableInfo::textCodePage
  CodePageReason reason = CodePageReason::kHeader;
  // Non-zero: the text's statistics clearly say this other code page (another
  // script), but the evidence above won. Such a table is to be flagged.
  std::uint16_t looksLike = 0;
  // False when sampled text or a field name has bytes that are no character
  // of codePage (its values will then be unreadable).
  bool decodes = true;
};

struct TableInfo {
  std::uint8_t versionId = 0;  // 3 = 3.0, 4 = 3.5, 5..9 = 4.x, 10..11 = 5.x, 12 = 7.x
  bool keyed = false;
  std::uint16_t keyFieldCount = 0;
  std::uint16_t recordSize = 0;
  std::uint16_t headerSize = 0;
  std::uint32_t blockSize = 0;
  std::uint32_t recordCount = 0;   // as the header says and the block chain holds (salvage: the records read)
  std::uint16_t codePage = 0;      // as stored; 0 for 3.x tables, which have none
  std::uint16_t textCodePage = 0;  // what text is read in: codePage or the override; 0 or 932 = unchanged
  CodePageChoice codePageChoice;   // how textCodePage was chosen
  std::uint8_t collation = 0;      // the language driver's collation byte
  std::string sortOrderName;       // the language driver's name (4.x and later; empty when absent)
  bool encrypted = false;
  std::vector<FieldInfo> fields;
  // Oddities that did not stop the read (stale links, an unknown field type),
  // in English, for diagnostics.
  std::vector<std::string> warnings;
};

// A code page for one table, by the table's name as SQL names it.
struct TableCodePage {
  std::string table;  // letter case and the extension do not matter ("customer" is CUSTOMER.DB)
  std::uint16_t codePage = 0;
};

struct OpenOptions {
  // The code page that the table's text is in, when the header's is wrong or
  // missing; -1 takes the header's. REQUIRES: -1 .. 65535.
  int codePage = -1;
  // Deliver text exactly as stored, in textCodePage, without conversion.
  bool storedText = false;
  // Deliver text and field names in UTF-8, decoded from textCodePage (932
  // when the table has none), instead of code page 932. With storedText,
  // only the field names.
  bool utf8Text = false;
  // Not for the system's own path, which refuses damaged tables. A blob value
  // that cannot be read (its .MB missing, cut short or damaged) is an
  // unavailable cell: Cursor::GetChecked gives NULL for it instead of raising,
  // and it is recorded in damage.
  bool unavailableBlobs = false;
  // Not for the system's own path. Reads what can be read of a damaged table
  // instead of refusing it (doc/paradox_table.md, "Salvage"), recording every
  // loss in damage. Implies unavailableBlobs.
  bool salvage = false;
  // Where the two above record what they lost; none records nothing. Must
  // outlive every table opened with these options.
  DamageLog* damage = nullptr;
  // Code pages for single tables; they win over codePage. The last entry for
  // a table counts.
  std::vector<TableCodePage> tableCodePages = {};
  // Choose each table's code page from its evidence (header, language
  // driver, the text's statistics; CodePageChoice.h) where no option names
  // one, and say how in TableInfo::codePageChoice. Off: the header's code
  // page, the system's 932 for tables without one.
  bool chooseCodePage = false;
  // Where the reader counts what it repaired while reading values
  // (ReadRepairs.h); none when empty.
  std::shared_ptr<ReadRepairs> repairs = nullptr;
  // Not for the system's own path, which refuses a table whose block chain
  // is damaged before a statement gives any of its rows. For statements
  // (LocalSql.h) that give rows as they read them (a plain SELECT): the chain
  // is checked as they read it, so that the rows before the damage are given
  // and the statement then fails with its error. Statements that read the
  // whole table before their first row fail before it either way; a table
  // opened alone (ParadoxTable::Open) takes no notice.
  bool chainCheckedAsRead = false;
};

}  // namespace bde
