/*
 * Maps engine error codes to fixed English texts and builds full messages from them by adding a
 * caller's detail; it keeps no state.
 */
#include "platform/bde/EngineError.h"

namespace bde {

// Returns a string literal, never null, so the caller need not free or copy it. DBIResult codes
// have no case here and get the default text.
const char* EngineText(int code) {
  switch (code) {
    case errc::kBlobFileMissing: return "BLOB file is missing";
    case errc::kLanguageDriverMissing: return "Could not find language driver";
    case errc::kHeaderCorrupt: return "Corrupt table/index header";
    case errc::kFileCorrupt: return "Corrupt file - other than header";
    case errc::kBlobCorrupt: return "Corrupt memo/BLOB file";
    case errc::kReadFailure: return "Read failure";
    case errc::kCannotAccessFile: return "Cannot access file";
    case errc::kTranslateError: return "Translate error. Value out of bounds";
    case errc::kNoSuchTable: return "Table does not exist";
    case errc::kPasswordRequired: return "Insufficient table rights for operation. Password required";
    case errc::kUnknownDatabase: return "Unknown database";
    case errc::kNotConnected: return "The database is not connected";
    case errc::kSqlError: return "SQL error";
    case errc::kUnknownField: return "Invalid field name";
    case errc::kInvalidTableName: return "Invalid table name";
    case errc::kReconnectNeeded: return "The connection must be made again";
    default: return "Engine error";
  }
}

// The separator is added even when detail is empty: kNoSuchTable with "X.DB" gives "Table does not
// exist. X.DB", with no detail "Table does not exist. ".
std::string EngineMessage(int code, std::string_view detail) {
  return std::string(EngineText(code)) + ". " + std::string(detail);
}

}  // namespace bde
