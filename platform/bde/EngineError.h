// The database engine's error, EDBEngineError: the one exception that leaves
// the engine (the table reader, local SQL, the framework's database classes),
// with the engine's error code, its message and the file concerned.
//
// Codes are the original engine's numbers (category in the high byte, code
// within the category in the low byte), so that callers can test for them as
// the system does.
//
// Encoding: a message is code page 932 text, as every message of the system
// (Exception::Message), whatever text the connection delivers: parts that
// arrive in UTF-8 (a statement of a connection that reads UTF-8, SQLite's
// words on it, a native path) are converted, and a character that code page
// 932 lacks shows as "?". Programs that print in UTF-8 convert it back.
//
// EDBEngineError is a value type and may be copied and thrown across threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/SysUtils.h"

namespace bde {

// The engine error codes that this engine raises. Where a code is one of the
// original engine's, its number is that engine's.
namespace errc {
inline constexpr int kBlobFileMissing = 0x220A;        //  8714 BLOB file is missing
inline constexpr int kLanguageDriverMissing = 0x220B;  //  8715 could not find language driver (code page)
inline constexpr int kHeaderCorrupt = 0x2301;          //  8961 corrupt table/index header
inline constexpr int kFileCorrupt = 0x2302;            //  8962 corrupt file - other than header
inline constexpr int kBlobCorrupt = 0x2303;            //  8963 corrupt memo/BLOB file
inline constexpr int kReadFailure = 0x2401;            //  9217 read failure
inline constexpr int kCannotAccessFile = 0x2405;       //  9221 cannot access file
inline constexpr int kTranslateError = 0x2723;         // 10019 translate error, value out of bounds
inline constexpr int kNoSuchTable = 0x2728;            // 10024 table does not exist
inline constexpr int kPasswordRequired = 0x2902;       // 10498 insufficient table rights, password required
inline constexpr int kUnknownDatabase = 0x2712;        // 10002 a database name that is no folder
inline constexpr int kNotConnected = 0x2713;           // 10003 the database is not connected
inline constexpr int kSqlError = 0x2E01;               // 11777 a statement SQLite refuses (syntax, writing, ...)
inline constexpr int kUnknownField = 0x2E02;           // 11778 a column name that the table lacks
inline constexpr int kInvalidTableName = 0x2E03;       // 11779 a table name that leaves the folder
inline constexpr int kReconnectNeeded = 0x3303;        // 13059 the connection must be made again
}  // namespace errc

// UTF-8 text as a message has it: code page 932, "?" for each character
// that code page 932 lacks (and for each byte that starts no UTF-8 character).
std::string MessageText(std::string_view utf8);

// The engine's text for a code ("Table does not exist"); "Engine error" for a
// code it does not raise.
const char* EngineText(int code);
// The text of code, a full stop and detail: "Unknown database. X".
std::string EngineMessage(int code, std::string_view detail);

// Result codes of the engine's functions (DbiInit, the configuration list,
// DbiGetProp). The numbers are this engine's own, with the category in the
// high byte as above.
using DBIResult = std::uint16_t;
inline constexpr DBIResult DBIERR_NONE = 0;
inline constexpr DBIResult DBIERR_NOTINITIALIZED = 0x2101;  // DbiInit was not called
inline constexpr DBIResult DBIERR_NOCONFIGFILE = 0x2102;    // no configuration file to change
inline constexpr DBIResult DBIERR_CFGCANNOTREAD = 0x2103;   // the file exists but cannot be read
inline constexpr DBIResult DBIERR_CFGCORRUPT = 0x2104;      // the file breaks the grammar
inline constexpr DBIResult DBIERR_CFGCANNOTWRITE = 0x2105;  // the new file could not be written
inline constexpr DBIResult DBIERR_CFGLOCKED = 0x2106;       // another program kept the lock too long
inline constexpr DBIResult DBIERR_EOF = 0x2202;             // no further record in the list
inline constexpr DBIResult DBIERR_NOCURRREC = 0x2205;       // no record read yet, or the list has ended
inline constexpr DBIResult DBIERR_OBJNOTFOUND = 0x2208;     // no such node, setting or alias
inline constexpr DBIResult DBIERR_INVALIDPARAM = 0x2702;    // an argument the engine cannot take
inline constexpr DBIResult DBIERR_INVALIDHNDL = 0x2706;     // not a cursor that is open
inline constexpr DBIResult DBIERR_READONLY = 0x2707;        // the list was opened read-only
inline constexpr DBIResult DBIERR_BUFFTOOSMALL = 0x2709;    // the buffer cannot hold the value
inline constexpr DBIResult DBIERR_NOTSUPPORTED = 0x3E01;    // a session configuration

}  // namespace bde

// The list of errors, each with the engine's code; the last one is the most
// specific. The engine raises one error a time.
class EDBEngineError : public Exception {
 public:
  struct TDBError {
    int ErrorCode;
    std::string Message;
  };
  // message: code page 932 text; fileName: the file concerned (native path),
  // empty when none.
  EDBEngineError(int code, std::string message, std::string fileName = {});
  int ErrorCount() const { return static_cast<int>(errors_.size()); }
  const TDBError& Errors(int index) const { return errors_.at(static_cast<size_t>(index)); }

  // Not the framework's: the most specific error's code, and the file concerned.
  int Code() const noexcept { return errors_.back().ErrorCode; }
  const std::string& FileName() const noexcept { return fileName_; }

 private:
  std::vector<TDBError> errors_;
  std::string fileName_;
};
