// What a Paradox table is made of, as the engine describes it to its callers:
// the layout of the fields (their type codes are FieldTypes.h's) and of the
// table, and how a table is opened. Plain values; the reader (ParadoxTable.h)
// fills them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bde/FieldTypes.h"

namespace bde {

class DamageLog;

struct FieldInfo {
  std::optional<std::string> name;  // code page 932; empty when it cannot represent the stored name
  std::string storedName;           // the name's bytes as stored, in the table's code page
  std::uint8_t type = 0;            // ftype code
  std::uint8_t sizeByte = 0;        // as stored: the length, or for BCD the decimal places
  std::uint16_t width = 0;          // bytes in the record
  std::uint16_t offset = 0;         // position in the record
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
  bool encrypted = false;
  std::vector<FieldInfo> fields;
  // Oddities that did not stop the read (stale links, an unknown field type),
  // in English, for diagnostics.
  std::vector<std::string> warnings;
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
};

}  // namespace bde
