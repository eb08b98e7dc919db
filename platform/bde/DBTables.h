// The framework's database classes over the engine: sessions, databases,
// queries and fields. Their engine errors are EDBEngineError (EngineError.h).
//
// A database is a folder of Paradox tables: its DatabaseName is the folder
// (Windows form), or an alias of the engine's configuration whose PATH names
// one. Queries run local SQL (LocalSql.h) with the passwords of the
// database's session. Fields read and set the current row in memory; tables
// are never written. Components own what is created with them as owner. One
// thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/bde/EngineConfig.h"
#include "platform/bde/EngineError.h"
#include "platform/bde/SqlStatement.h"
#include "platform/bde/TableInfo.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

// A field that is not there, a query used in a state that does not allow it.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

struct TNull {
  bool operator==(const TNull&) const = default;
};
// The framework's variant: Null, integer, double, Boolean or text (code page 932).
using Variant = std::variant<TNull, std::int64_t, double, bool, std::string>;

enum class TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftAutoInc,
  ftFloat,
  ftCurrency,
  ftBoolean,
  ftDate,
  ftTime,
  ftDateTime,
  ftBCD,
  ftBytes,
  ftMemo,
  ftFmtMemo,
  ftBlob
};

// A field of the current row. AsX raise EConvertError when the value has no
// such form (text that is no number, Null as a number is 0 as the framework has it).
class TField {
 public:
  TField(std::string name, TFieldType type) : FieldName(std::move(name)), DataType(type) {}
  const std::string FieldName;
  const TFieldType DataType;

  bool IsNull() const { return std::holds_alternative<TNull>(value_); }
  std::int32_t AsInteger() const {
    // An integer that fits, as a query's rows hold one, without a call.
    if (const auto* i = std::get_if<std::int64_t>(&value_); i != nullptr && *i == static_cast<std::int32_t>(*i))
      return static_cast<std::int32_t>(*i);
    return ConvertedInteger();
  }
  void SetAsInteger(std::int32_t value) { value_ = std::int64_t{value}; }
  // Not the framework's: an integer of the engine's 64 bits.
  void SetAsInt64(std::int64_t value) { value_ = value; }
  double AsFloat() const;
  void SetAsFloat(double value) { value_ = value; }
  std::string AsString() const;
  void SetAsString(std::string value) { value_ = std::move(value); }
  // Not the framework's: SetAsString into the text the field holds, if it
  // holds text, without a string made for each row.
  void SetAsText(std::string_view value) {
    if (auto* s = std::get_if<std::string>(&value_))
      s->assign(value);
    else
      value_ = std::string(value);
  }
  // Not the framework's: SetAsText of at most eight bytes given as a word,
  // the first byte in the lowest (a fed row's packed text).
  void SetAsWordText(std::uint64_t bytes, size_t length) {
    auto* s = std::get_if<std::string>(&value_);
    if (s == nullptr) s = &value_.emplace<std::string>();
    s->resize(length);
    char* d = s->data();
    // Two copies that overlap in place of a call of memcpy for a few bytes.
    if (length >= 4) {
      const auto first = static_cast<std::uint32_t>(bytes),
                 last = static_cast<std::uint32_t>(bytes >> (8 * (length - 4)));
      std::memcpy(d, &first, 4);
      std::memcpy(d + length - 4, &last, 4);
    } else if (length >= 2) {
      const auto first = static_cast<std::uint16_t>(bytes),
                 last = static_cast<std::uint16_t>(bytes >> (8 * (length - 2)));
      std::memcpy(d, &first, 2);
      std::memcpy(d + length - 2, &last, 2);
    } else if (length == 1) {
      d[0] = static_cast<char>(bytes);
    }
  }
  bool AsBoolean() const;
  const Variant& AsVariant() const { return value_; }
  void SetAsVariant(Variant value) { value_ = std::move(value); }

 private:
  std::int32_t ConvertedInteger() const;
  Variant value_;
};

class TParam {
 public:
  explicit TParam(std::string name) : Name(std::move(name)) {}
  const std::string Name;
  Variant Value;
  void SetAsInteger(std::int32_t value) { Value = std::int64_t{value}; }
  void SetAsString(std::string value) { Value = std::move(value); }
};

class TDatabase;

namespace bde {
class LocalSql;
}

class TSession : public TComponent {
 public:
  explicit TSession(TComponent* owner);
  ~TSession() override;

  std::string SessionName;
  // A fresh unique SessionName is given when this is switched on.
  void SetAutoSessionName(bool value);
  bool AutoSessionName() const { return autoSessionName_; }
  bool SQLHourGlass = true;
  std::string NetFileDir;
  std::string PrivateDir;
  bool Active = true;

  void AddPassword(std::string password);
  const std::vector<std::string>& Passwords() const { return passwords_; }
  // Fills list with the alias's parameters (Name=Value lines); raises
  // EDBEngineError when the engine knows no such alias.
  void GetAliasParams(std::string_view alias, TStringList& list) const;

  // The session of that name ("Default" is the process's default session), or nullptr.
  static TSession* Find(std::string_view name);

 private:
  bool autoSessionName_ = false;
  std::vector<std::string> passwords_;
};

// The process's default session.
TSession* DefaultSession();

enum class TTransIsolation { tiDirtyRead, tiReadCommitted, tiRepeatableRead };

class TDatabase : public TComponent {
 public:
  explicit TDatabase(TComponent* owner);
  ~TDatabase() override;

  std::string DatabaseName;
  std::string SessionName = "Default";
  TTransIsolation TransIsolation = TTransIsolation::tiReadCommitted;
  TStringList Params;

  TSession* Session() const;
  bool Connected() const;
  // Opens (resolving the folder) or closes; raises EDBEngineError.
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // A folder of Paradox tables is no SQL server.
  bool IsSQLBased() const { return false; }
  // The open handle, nullptr when not connected.
  void* Handle() const;
  // The database's folder, Windows form, ending in "\" (connected only).
  const std::string& Folder() const;
  // Not the framework's: how the engine opens tables for this database, set
  // before connecting. The default is the system's code page 932 text; tools
  // that show any table ask for UTF-8 or the stored bytes.
  bde::OpenOptions TableOptions;
  // Not the framework's: the engine's SQL connection (nullptr when not
  // connected), for tools that take values in the engine's own form. Owned by
  // this database; valid until it disconnects.
  bde::LocalSql* Engine() const;
  // Not the framework's: a statement on that connection, for tools that take
  // values in the engine's own form; it stays usable while the database is
  // connected. Raises EDatabaseError when not connected, EDBEngineError
  // for a statement that the engine refuses.
  std::unique_ptr<bde::SqlStatement> PrepareStatement(const std::string& sql);
  // The same for the first statement of a script of several; nullptr when
  // none is left (LocalSql::PrepareFirst).
  std::unique_ptr<bde::SqlStatement> PrepareFirstStatement(std::string_view script);

  // The table files of the folder ("TREEMST.DB"), sorted (connected only).
  void GetTableNames(TStringList& List) const;
  // Not the framework's: the layout of one of those tables, opened with the
  // session's passwords and TableOptions. Raises EDBEngineError when the
  // table cannot be read (kzsql lists such a table with its error).
  bde::TableInfo DescribeTable(const std::string& TableName) const;
  // The same from the header alone, without the password check: the layout
  // of an encrypted table whose password the session lacks.
  bde::TableInfo DescribeTableLayout(const std::string& TableName) const;

  // The database of that name in that session, or nullptr.
  static TDatabase* Find(std::string_view sessionName, std::string_view databaseName);

  struct Rep;
  Rep& Internal() { return *rep_; }

 private:
  std::unique_ptr<Rep> rep_;
};

class TQuery : public TComponent {
 public:
  explicit TQuery(TComponent* owner);
  ~TQuery() override;

  std::string SessionName = "Default";
  std::string DatabaseName;
  TStringList SQL;

  // Found or added by name (with or without ":").
  TParam& ParamByName(std::string_view name);
  void Prepare();
  void UnPrepare();
  bool Prepared() const;
  // Prepares when needed, binds the parameters and moves to the first row;
  // raises EDBEngineError.
  void Open();
  void Close();
  bool Active() const;
  bool Eof() const;
  void Next();
  int FieldCount() const;
  TField& Fields(int index);
  // Raises EDatabaseError "<query>: Field 'NAME' not found".
  TField& FieldByName(std::string_view name);
  TField* FindField(std::string_view name);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// The engine's property query on a database handle.
namespace bde {
inline constexpr std::uint32_t dbDATABASETYPE = 0x00040002;
// Writes the property's value as zero-terminated text; "STANDARD" for the
// database type of a folder database.
DBIResult DbiGetProp(void* handle, std::uint32_t property, char* buffer, std::uint16_t size, std::uint16_t* length);

namespace testing {
// The next `times` opens of any query raise EDBEngineError with `code`.
void FailNextOpens(int code, int times);
}  // namespace testing
}  // namespace bde
