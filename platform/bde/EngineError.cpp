/*
 * Builds the engine's error values and their texts: a fixed text is looked up by code, joined with
 * a detail and kept in the exception. UTF-8 detail has to pass through MessageText first, since
 * EngineMessage joins bytes without converting them.
 */
#include "platform/bde/EngineError.h"

#include <utility>

#include "platform/win/Utf8.h"
#include "platform/win/Windows.h"

EDBEngineError::EDBEngineError(int code, std::string message, std::string fileName)
    : Exception(message), fileName_(std::move(fileName)) {
  // Moved only here, after the base class was built from it; this entry also gives Code(), which
  // reads the last element, something to read.
  errors_.push_back({code, std::move(message)});
}

namespace bde {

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

std::string MessageText(std::string_view utf8) {
  if (auto whole = win::Utf8ToCp932(utf8)) return *whole;
  // Reached only when the text does not convert as a whole: each character is then tried alone, so
  // "A", an emoji and "B" give "A?B".
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    win::NextUtf8Char(utf8, i);
    const auto one = win::Utf8ToCp932(utf8.substr(start, i - start));
    out += one ? *one : "?";
  }
  return out;
}

// An empty detail still leaves the full stop and blank at the end.
std::string EngineMessage(int code, std::string_view detail) {
  return std::string(EngineText(code)) + ". " + std::string(detail);
}

}  // namespace bde
