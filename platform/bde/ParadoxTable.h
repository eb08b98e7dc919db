// A read-only reader of Paradox tables: the .DB file with its .MB blob file,
// file versions 3.0 to 7, plain or encrypted.
//
// ParadoxTable::Open checks the header against the file, checks the session's
// passwords when the table is encrypted, and walks the block chain once (block
// headers only) so that a damaged chain fails at open; or, opened to be read
// once in order (Chain::kCheckAsRead), leaves the chain to its cursors, which
// check it as they read it, so that the table is read once. Records are then
// read by Cursors, one block at a time with pread, decoding only the fields
// asked for. Files are never written and no locks are taken: a table that another
// process is writing is read as it stands (dirty reads).
//
// A ParadoxTable is immutable after Open and may be shared between threads;
// each Cursor belongs to one thread and must not outlive its table. A table
// opened with OpenOptions::damage reports into that log from its cursors too,
// so its cursors then belong to the log's thread.
//
// Damage. OpenOptions::salvage reads what can be read of a damaged table
// instead of raising 8961/8962 at open, and OpenOptions::unavailableBlobs makes
// GetChecked give NULL for a blob value that cannot be read instead of raising
// 8714/8963; both record what they lost in OpenOptions::damage (Damage.h,
// doc/paradox_table.md "Damaged tables"). The system's own path sets neither.
//
// Errors. Open and the cursor's moves raise EDBEngineError; Cursor::Get never
// raises for a value's content but returns an unreadable Value (see
// ParadoxValue.h), and Cursor::GetChecked raises for it instead. Codes raised:
//
//   code   when
//   8714   a blob stored in the .MB, and the .MB is missing (GetChecked)
//   8715   text in a code page that iconv does not know (GetChecked)
//   8961   the header is not a table header or contradicts the file: too
//          short, unknown version or file type, sizes, field descriptors,
//          names, or a record count that the block chain does not hold
//   8962   a block link out of range or in a cycle, a block's record count out
//          of range, a block that cannot be read in full, or a stored value
//          that no writer produces (GetChecked)
//   8963   a blob pointer that the .MB does not satisfy, or a damaged .MB
//          (GetChecked)
//   9217   the operating system failed a read
//   9221   the file cannot be opened (other than missing) or is not a file
//   10019  text with a character that code page 932 cannot represent, or
//          bytes that are no character of the table's code page (GetChecked)
//   10024  the table file does not exist
//   10498  the table is encrypted and no password given has its key as
//          checksum (none given, a wrong one, or another letter case)
//
// Text. Alpha values, memo text and field names reach the caller as code page
// 932 bytes. A table whose code page is 932, 0 or absent (3.x) is passed
// through unchanged; another code page is converted with iconv. A character
// that code page 932 cannot represent is never replaced: the value is
// unreadable with code 10019 (the stored bytes kept in it), and a field name
// with one has no name (FieldInfo::name is empty) but keeps its stored bytes.
// OpenOptions can name the code page for a table whose header lies or has none
// (for every table or for one), have it chosen from the table's evidence
// (CodePageChoice.h; TableInfo::codePageChoice says how), ask for text
// exactly as stored, or for text in UTF-8 (which holds every code page's
// characters, for tools that show any table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bde/EngineError.h"
#include "platform/bde/FieldTypes.h"
#include "platform/bde/ParadoxValue.h"
#include "platform/bde/TableInfo.h"

namespace bde {

class Cursor;

class ParadoxTable {
 public:
  ~ParadoxTable();
  ParadoxTable(const ParadoxTable&) = delete;
  ParadoxTable& operator=(const ParadoxTable&) = delete;

  // When the block chain is checked.
  enum class Chain {
    // At open, by its blocks' headers: a damaged chain fails Open.
    kWalkAtOpen,
    // As each cursor reads it: Open reads no block, and a cursor's Next
    // raises what Open would have, at the block where the chain breaks (after
    // the records before it), or for a record count that the chain does not
    // hold at its end or at the block that passes the header's count. The
    // checks and their order are the walk's, so a reader that reads the
    // whole table before it gives anything fails as Open would have.
    // Cursor::Seek walks the chain first; Info() holds no warnings of it.
    // OpenOptions::salvage walks it at open in any case.
    kCheckAsRead,
  };

  // Opens the table at nativePath (and the .MB beside it, found without regard
  // to letter case, when the table has blob fields). passwords: the session's
  // passwords, as typed.
  static std::unique_ptr<ParadoxTable> Open(const std::string& nativePath, const std::vector<std::string>& passwords,
                                            const OpenOptions& options = {}, Chain chain = Chain::kWalkAtOpen);
  // The same over bytes in memory (copied); mb absent means no .MB file.
  // name stands for the file name in messages.
  static std::unique_ptr<ParadoxTable> OpenBuffer(const std::string& name, std::string_view db,
                                                  std::optional<std::string_view> mb,
                                                  const std::vector<std::string>& passwords,
                                                  const OpenOptions& options = {}, Chain chain = Chain::kWalkAtOpen);

  // The table's description from its header alone (the record count is the
  // header's, the block chain is not read, warnings are empty; only
  // OpenOptions::chooseCodePage reads a sample of the records): what a
  // statement needs to know of a table before it reads it. Raises as Open does
  // for a missing, damaged, or encrypted table without its password.
  static TableInfo ReadInfo(const std::string& nativePath, const std::vector<std::string>& passwords,
                            const OpenOptions& options = {});
  // The same from the header alone, without a password and without reading
  // a record (the code page choice then has the header and the hints): an
  // encrypted table's header is plain, so its layout is known (encrypted set)
  // although its rows are not.
  static TableInfo ReadLayout(const std::string& nativePath, const OpenOptions& options = {});

  const TableInfo& Info() const;
  const std::string& FileName() const;
  // True when an Alpha value is its stored bytes up to the first zero byte,
  // unconverted: text in code page 932 given as code page 932, or as stored.
  bool TextAsStored() const;
  // The index of the field of this code page 932 name, ASCII letters compared
  // without regard to case; -1 when there is none.
  int FieldIndex(std::string_view name) const;

  // A cursor before the first record.
  Cursor NewCursor() const;

  struct Rep;

 private:
  explicit ParadoxTable(std::unique_ptr<Rep> rep);
  std::unique_ptr<Rep> rep_;
};

// Reads a table's records in file order (key order for keyed tables). Values
// that it returns view its buffers: they stay valid until the cursor moves or
// reads the same field again.
class Cursor {
 public:
  ~Cursor();
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Moves to the next record; false after the last one.
  bool Next();
  // Moves to record n (0-based, file order); false when there is none, and the
  // cursor is then past the end.
  bool Seek(std::uint64_t n);
  // REQUIRES: the cursor is on a record (the last Next or Seek was true).
  std::uint64_t Position() const;

  // The value of a field of the current record.
  // REQUIRES: on a record; field < Info().fields.size().
  Value Get(std::size_t field);
  // As Get, but an unreadable value raises EDBEngineError with its code.
  Value GetChecked(std::size_t field);
  // The field's bytes as stored in the record (after decryption).
  std::string_view Stored(std::size_t field) const;
  // The number of bytes field takes in every record (the size of Stored).
  std::size_t Width(std::size_t field) const;
  // The current record and the ones after it in the same block, as stored
  // (after decryption), side by side: Info().recordSize bytes each, field f's
  // at Info().fields[f].offset. For scans of big tables that look at the
  // stored bytes of every record without a call per record, and move the
  // cursor (Advance) only to the records whose values they need.
  // REQUIRES: on a record.
  std::string_view Run() const;
  // Moves n records on within the run. REQUIRES: n < Run().size() / recordSize.
  void Advance(std::size_t n);
  // Moves to the run's last record, so that Next goes on to the next block.
  // REQUIRES: on a record.
  void SkipRun();
  // Checks what of the block chain this cursor has yet to read, by its
  // blocks' headers alone, and raises what reading on would raise: for a
  // reader that must refuse a damaged table before it gives a record, or
  // whose first error should be the chain's. Nothing where Open walked the
  // chain. Leaves the cursor where it is.
  void CheckChain();

  struct State;

 private:
  friend class ParadoxTable;
  explicit Cursor(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace bde
