#include "platform/bde/DBTables.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/bde/EngineConfig.h"
#include "platform/bde/LocalSql.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/win/Windows.h"

namespace {
// Overwrites a string's whole buffer, the bytes past its end included.
void Wipe(std::string& s) { win::SecureZeroMemory(s.data(), s.capacity()); }
}  // namespace

namespace {

std::vector<TSession*>& Sessions() {
  static std::vector<TSession*> sessions;
  return sessions;
}

std::vector<TDatabase*>& Databases() {
  static std::vector<TDatabase*> databases;
  return databases;
}

int failCode = 0;
int failTimes = 0;

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

TFieldType FieldTypeOf(bde::SqlType type) {
  switch (type) {
    case bde::SqlType::kAlpha: return TFieldType::ftString;
    case bde::SqlType::kShort: return TFieldType::ftSmallint;
    case bde::SqlType::kLong: return TFieldType::ftInteger;
    case bde::SqlType::kAutoInc: return TFieldType::ftAutoInc;
    case bde::SqlType::kNumber: return TFieldType::ftFloat;
    case bde::SqlType::kMoney: return TFieldType::ftCurrency;
    case bde::SqlType::kLogical: return TFieldType::ftBoolean;
    case bde::SqlType::kDate: return TFieldType::ftDate;
    case bde::SqlType::kTime: return TFieldType::ftTime;
    case bde::SqlType::kTimestamp: return TFieldType::ftDateTime;
    case bde::SqlType::kBcd: return TFieldType::ftBCD;
    case bde::SqlType::kBytes: return TFieldType::ftBytes;
    case bde::SqlType::kMemo: return TFieldType::ftMemo;
    case bde::SqlType::kFmtMemo: return TFieldType::ftFmtMemo;
    case bde::SqlType::kBlob: return TFieldType::ftBlob;
    default: return TFieldType::ftUnknown;
  }
}

bde::SqlValue ToSql(const Variant& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* b = std::get_if<bool>(&v)) return std::int64_t{*b ? 1 : 0};
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return bde::SqlNull{};
}

// The current row's value of a column into its field: the text viewed where
// SQLite holds it, copied once.
void LoadField(TField& field, const bde::SqlStatement& s, int column) {
  const bde::SqlStatement::ValueView v = s.ColumnView(column);
  switch (v.kind) {
    case bde::SqlStatement::ValueView::kInteger:
      if (field.DataType == TFieldType::ftBoolean)
        field.SetAsVariant(v.integer != 0);
      else
        field.SetAsInt64(v.integer);
      break;
    case bde::SqlStatement::ValueView::kDouble: field.SetAsVariant(v.real); break;
    case bde::SqlStatement::ValueView::kText:
    case bde::SqlStatement::ValueView::kBlob: field.SetAsText(v.bytes); break;
    case bde::SqlStatement::ValueView::kNull: field.SetAsVariant(TNull{}); break;
  }
}

// A packed column of a fed row into its field.
void LoadPacked(TField& field, const bde::SqlStatement::PackedReader& reader, std::uint64_t row) {
  std::int64_t integer = 0;
  std::uint64_t bytes = 0;
  size_t length = 0;
  switch (reader.Read(row, integer, bytes, length)) {
    case bde::SqlStatement::ValueView::kInteger: field.SetAsInt64(integer); break;
    case bde::SqlStatement::ValueView::kText:
    case bde::SqlStatement::ValueView::kBlob: field.SetAsWordText(bytes, length); break;
    default: field.SetAsVariant(TNull{}); break;
  }
}

[[noreturn]] void NotA(const std::string& text, const char* what) {
  throw EConvertError("'" + text + "' is not a valid " + what + " value");
}

std::int64_t ParseInteger(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || errno != 0) NotA(text, "integer");
  return v;
}

double ParseFloat(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) NotA(text, "floating point");
  return v;
}

}  // namespace

// --- TField -------------------------------------------------------------------

std::int32_t TField::ConvertedInteger() const {
  std::int64_t v = 0;
  if (auto* i = std::get_if<std::int64_t>(&value_))
    v = *i;
  else if (auto* d = std::get_if<double>(&value_))
    v = std::llround(*d);
  else if (auto* b = std::get_if<bool>(&value_))
    v = *b ? 1 : 0;
  else if (auto* s = std::get_if<std::string>(&value_))
    v = ParseInteger(*s);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    NotA(std::to_string(v), "integer");
  return static_cast<std::int32_t>(v);
}

double TField::AsFloat() const {
  if (auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&value_)) return *d;
  if (auto* b = std::get_if<bool>(&value_)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&value_)) return ParseFloat(*s);
  return 0;
}

std::string TField::AsString() const {
  if (auto* i = std::get_if<std::int64_t>(&value_)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&value_)) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", *d);
    return buffer;
  }
  if (auto* b = std::get_if<bool>(&value_)) return *b ? "True" : "False";
  if (auto* s = std::get_if<std::string>(&value_)) return *s;
  return {};
}

bool TField::AsBoolean() const {
  if (auto* b = std::get_if<bool>(&value_)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&value_)) return *i != 0;
  if (auto* s = std::get_if<std::string>(&value_)) {
    if (SameText(*s, "True")) return true;
    if (SameText(*s, "False") || s->empty()) return false;
    NotA(*s, "Boolean");
  }
  return false;
}

// --- TSession -----------------------------------------------------------------

TSession::TSession(TComponent* owner) : TComponent(owner) { Sessions().push_back(this); }

TSession::~TSession() {
  for (std::string& password : passwords_) Wipe(password);
  auto& all = Sessions();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void TSession::SetAutoSessionName(bool value) {
  autoSessionName_ = value;
  if (!value) return;
  for (int n = 1;; ++n) {
    std::string name = "Session" + std::to_string(n);
    if (Find(name) == nullptr) {
      SessionName = std::move(name);
      return;
    }
  }
}

void TSession::AddPassword(std::string password) {
  if (!password.empty()) win::ProtectProcessMemory();  // before the secret is kept
  if (std::find(passwords_.begin(), passwords_.end(), password) == passwords_.end()) {
    if (passwords_.size() == passwords_.capacity()) {
      // Grown by hand, so that no copy is freed unwiped.
      std::vector<std::string> grown;
      grown.reserve(passwords_.size() * 2 + 2);
      for (std::string& p : passwords_) {
        grown.push_back(p);
        Wipe(p);
      }
      passwords_.swap(grown);
    }
    passwords_.push_back(password);
  }
  Wipe(password);
}

void TSession::GetAliasParams(std::string_view alias, TStringList& list) const {
  std::vector<bde::CfgParam> params;
  if (bde::GetAliasParams(alias, params) != bde::DBIERR_NONE)
    throw EDBEngineError(bde::errc::kUnknownDatabase, bde::EngineMessage(bde::errc::kUnknownDatabase, alias));
  std::vector<std::string> lines;
  for (const bde::CfgParam& p : params) lines.push_back(p.Name + "=" + p.Value);
  list.Assign(lines);
}

TSession* TSession::Find(std::string_view name) {
  if (SameText(name, "Default") || name.empty()) return DefaultSession();
  for (TSession* s : Sessions())
    if (SameText(s->SessionName, name)) return s;
  return nullptr;
}

TSession* DefaultSession() {
  static TSession* session = [] {
    auto* s = new TSession(nullptr);  // lives as long as the process
    s->SessionName = "Default";
    return s;
  }();
  return session;
}

// --- TDatabase ----------------------------------------------------------------

struct TDatabase::Rep {
  std::unique_ptr<bde::LocalSql> sql;
  std::string folder;
};

TDatabase::TDatabase(TComponent* owner) : TComponent(owner), rep_(std::make_unique<Rep>()) {
  Databases().push_back(this);
}

TDatabase::~TDatabase() {
  rep_->sql.reset();
  auto& all = Databases();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

TSession* TDatabase::Session() const { return TSession::Find(SessionName); }

bool TDatabase::Connected() const { return rep_->sql != nullptr; }

void TDatabase::SetConnected(bool value) {
  if (!value) {
    rep_->sql.reset();
    rep_->folder.clear();
    return;
  }
  if (Connected()) return;
  TSession* session = Session();
  if (session == nullptr) throw EDatabaseError("Session name missing: " + SessionName);
  session->Active = true;
  std::string folder = DatabaseName;
  const win::DWORD attributes = win::GetFileAttributesA(folder.c_str());
  if (attributes == win::INVALID_FILE_ATTRIBUTES || !(attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
    TStringList params;
    session->GetAliasParams(DatabaseName, params);
    folder = params.Values("PATH");
  }
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  rep_->folder = folder;
  rep_->sql = std::make_unique<bde::LocalSql>(folder, &session->Passwords(), TableOptions);
}

bde::LocalSql* TDatabase::Engine() const { return rep_->sql.get(); }

std::unique_ptr<bde::SqlStatement> TDatabase::PrepareStatement(const std::string& sql) {
  if (!Connected()) throw EDatabaseError("Database not connected: " + DatabaseName);
  return rep_->sql->Prepare(sql);
}

std::unique_ptr<bde::SqlStatement> TDatabase::PrepareFirstStatement(std::string_view script) {
  if (!Connected()) throw EDatabaseError("Database not connected: " + DatabaseName);
  return rep_->sql->PrepareFirst(script);
}

void TDatabase::GetTableNames(TStringList& List) const {
  if (!Connected()) throw EDatabaseError("Database not connected: " + DatabaseName);
  std::vector<std::string> files = bde::TableFileNames(rep_->folder);
  List.Clear();
  for (std::string& file : files) List.Add(std::move(file));
}

namespace {

// The native path of a table file in folder (Windows form, ending in "\").
std::string NativeTablePath(const std::string& folder, const std::string& TableName) {
  const std::string path = folder + TableName;
  const auto native = win::NativePath(path);
  if (!native) throw EDBEngineError(bde::errc::kCannotAccessFile, "Cannot access the file " + path + ".");
  return *native;
}

}  // namespace

bde::TableInfo TDatabase::DescribeTable(const std::string& TableName) const {
  if (!Connected()) throw EDatabaseError("Database not connected: " + DatabaseName);
  const std::string native = NativeTablePath(rep_->folder, TableName);
  const TSession* session = Session();
  if (session == nullptr) throw EDatabaseError("Session name missing: " + SessionName);
  return bde::ParadoxTable::Open(native, session->Passwords(), TableOptions)->Info();
}

bde::TableInfo TDatabase::DescribeTableLayout(const std::string& TableName) const {
  if (!Connected()) throw EDatabaseError("Database not connected: " + DatabaseName);
  return bde::ParadoxTable::ReadLayout(NativeTablePath(rep_->folder, TableName), TableOptions);
}

void* TDatabase::Handle() const { return Connected() ? rep_.get() : nullptr; }

const std::string& TDatabase::Folder() const { return rep_->folder; }

TDatabase* TDatabase::Find(std::string_view sessionName, std::string_view databaseName) {
  TSession* session = TSession::Find(sessionName);
  for (TDatabase* d : Databases())
    if (d->Session() == session && SameText(d->DatabaseName, databaseName)) return d;
  return nullptr;
}

// --- TQuery -------------------------------------------------------------------

struct TQuery::Rep {
  std::vector<std::unique_ptr<TParam>> params;
  std::unique_ptr<bde::SqlStatement> statement;
  std::string preparedText;
  std::unique_ptr<TDatabase> ownDatabase;  // for a database name that no database object carries
  std::vector<std::unique_ptr<TField>> fields;
  // While the statement hands on packed rows: each field and how it reads
  // from them (empty otherwise).
  struct PackedField {
    bde::SqlStatement::PackedReader reader;
    TField* field;
  };
  std::vector<PackedField> packed;
  bool active = false;
  bool eof = true;
};

TQuery::TQuery(TComponent* owner) : TComponent(owner), rep_(std::make_unique<Rep>()) {}

TQuery::~TQuery() = default;

TParam& TQuery::ParamByName(std::string_view name) {
  const std::string_view bare = !name.empty() && name[0] == ':' ? name.substr(1) : name;
  for (auto& p : rep_->params)
    if (SameText(p->Name, bare)) return *p;
  rep_->params.push_back(std::make_unique<TParam>(std::string(bare)));
  return *rep_->params.back();
}

void TQuery::Prepare() {
  const std::string text = SQL.Text();
  // A statement of a connection that has since been closed (a reconnect) is
  // prepared again on the new one.
  if (rep_->statement && rep_->statement->Valid() && rep_->preparedText == text) return;
  rep_->statement.reset();
  TDatabase* database = TDatabase::Find(SessionName, DatabaseName);
  if (database == nullptr) {
    if (!rep_->ownDatabase) {
      rep_->ownDatabase = std::make_unique<TDatabase>(nullptr);
      rep_->ownDatabase->DatabaseName = DatabaseName;
      rep_->ownDatabase->SessionName = SessionName;
    }
    database = rep_->ownDatabase.get();
  }
  if (!database->Connected()) database->Open();
  rep_->statement = database->Internal().sql->Prepare(text);
  rep_->preparedText = text;
}

void TQuery::UnPrepare() {
  Close();
  rep_->statement.reset();
  rep_->preparedText.clear();
}

bool TQuery::Prepared() const { return rep_->statement != nullptr; }

void TQuery::Open() {
  if (failTimes > 0) {
    --failTimes;
    throw EDBEngineError(failCode, "Engine error " + std::to_string(failCode) + " (set by a test).");
  }
  if (rep_->active) return;
  Prepare();
  bde::SqlStatement& s = *rep_->statement;
  for (const auto& p : rep_->params) s.Bind(p->Name, ToSql(p->Value));
  rep_->fields.clear();
  for (int c = 0; c < s.ColumnCount(); ++c)
    rep_->fields.push_back(std::make_unique<TField>(s.ColumnName(c), FieldTypeOf(s.ColumnType(c))));
  rep_->eof = !s.First();
  rep_->active = true;
  rep_->packed.clear();
  if (!rep_->eof) {
    for (size_t c = 0; c < rep_->fields.size(); ++c) LoadField(*rep_->fields[c], s, static_cast<int>(c));
    // The rows after the first read straight into the fields, where they
    // take what LoadField would give them (no Boolean field is packed).
    const auto* readers = s.PackedColumns();
    if (readers != nullptr && readers->size() == rep_->fields.size() &&
        std::none_of(rep_->fields.begin(), rep_->fields.end(),
                     [](const auto& f) { return f->DataType == TFieldType::ftBoolean; }))
      for (size_t c = 0; c < readers->size(); ++c) rep_->packed.push_back({(*readers)[c], rep_->fields[c].get()});
  }
}

void TQuery::Close() {
  rep_->active = false;
  rep_->eof = true;
}

bool TQuery::Active() const { return rep_->active; }

bool TQuery::Eof() const { return rep_->eof; }

void TQuery::Next() {
  if (!rep_->active) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  if (rep_->eof) return;
  bde::SqlStatement& s = *rep_->statement;
  if (!rep_->packed.empty()) {
    bool more = false;
    if (const std::uint64_t* row = s.NextPacked(more)) {
      const std::uint64_t word = *row;
      for (const Rep::PackedField& f : rep_->packed) LoadPacked(*f.field, f.reader, word);
      return;
    }
    rep_->packed.clear();
    rep_->eof = !more;
  } else {
    rep_->eof = !s.Next();
  }
  if (!rep_->eof)
    for (size_t c = 0; c < rep_->fields.size(); ++c) LoadField(*rep_->fields[c], s, static_cast<int>(c));
}

int TQuery::FieldCount() const { return static_cast<int>(rep_->fields.size()); }

TField& TQuery::Fields(int index) { return *rep_->fields.at(static_cast<size_t>(index)); }

TField* TQuery::FindField(std::string_view name) {
  for (auto& f : rep_->fields)
    if (SameText(f->FieldName, name)) return f.get();
  return nullptr;
}

TField& TQuery::FieldByName(std::string_view name) {
  if (TField* f = FindField(name)) return *f;
  throw EDatabaseError((this->Name.empty() ? std::string("Query") : this->Name) + ": Field '" + std::string(name) +
                       "' not found");
}

// --- engine API -----------------------------------------------------------------

namespace bde {

DBIResult DbiGetProp(void* handle, std::uint32_t property, char* buffer, std::uint16_t size, std::uint16_t* length) {
  bool known = false;
  for (TDatabase* d : Databases()) known = known || d->Handle() == handle;
  if (handle == nullptr || !known) return DBIERR_INVALIDHNDL;
  if (property != dbDATABASETYPE) return DBIERR_NOTSUPPORTED;
  constexpr const char* kType = "STANDARD";
  const auto needed = static_cast<std::uint16_t>(std::strlen(kType) + 1);
  if (length != nullptr) *length = needed;
  if (buffer == nullptr || size < needed) return DBIERR_BUFFTOOSMALL;
  std::memcpy(buffer, kType, needed);
  return DBIERR_NONE;
}

namespace testing {
void FailNextOpens(int code, int times) {
  failCode = code;
  failTimes = times;
}
}  // namespace testing
}  // namespace bde
