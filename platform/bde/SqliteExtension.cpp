// The loadable SQLite extension (libkzparadox.so, kzparadox.dll): Paradox
// tables as read-only virtual tables of any SQLite, over the table reader and
// the module of local SQL (doc/sqlite_extension.md).
//
//   CREATE VIRTUAL TABLE temp.t USING paradox('/path/CUSTOMER.DB' [, codepage=N] [, salvage])
//   SELECT paradox_attach('/path/folder' [, 'codepage=N'] [, 'salvage'])
//
// Paths are native (UTF-8 on both systems); text and names are UTF-8. A
// table's password comes from KZ_DATABASE_PASSWORD, read when a table needs
// one. Connections of several threads may use it, each its own tables.
#include "platform/bde/SqliteApi.h"
SQLITE_EXTENSION_INIT1

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/bde/Damage.h"
#include "platform/bde/EngineError.h"
#include "platform/bde/ParadoxModule.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/bde/SqliteExport.h"
#include "platform/win/Windows.h"

namespace bde {
namespace {

constexpr const char* kUsage = "paradox takes a table's path, then codepage=N and salvage";

// The engine's message (code page 932) in UTF-8, with its code, for SQLite.
std::string Utf8Message(const EDBEngineError& e) {
  auto utf8 = win::Cp932ToUtf8(e.Message());
  return (utf8 ? *utf8 : e.Message()) + " (engine error " + std::to_string(e.Code()) + ")";
}

// The passwords of the process: KZ_DATABASE_PASSWORD, read when an encrypted
// table is refused without it (again after a refusal: a caller may set it
// later, or another), in a process whose memory others can no longer read.
std::mutex passwordsLock;
std::vector<std::string>& Passwords() {
  static std::vector<std::string> passwords;
  return passwords;
}

std::vector<std::string> KnownPasswords() {
  const std::lock_guard<std::mutex> hold(passwordsLock);
  return Passwords();
}

// True when the environment gave a password not tried yet.
bool ReadPassword() {
  win::ProtectProcessMemory();  // before the secret is read
  const std::lock_guard<std::mutex> hold(passwordsLock);
  const char* p = std::getenv("KZ_DATABASE_PASSWORD");
  if (p == nullptr || *p == '\0') return false;
  std::vector<std::string>& known = Passwords();
  if (std::find(known.begin(), known.end(), p) != known.end()) return false;
  known.emplace_back(p);
  return true;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// A quoted argument without its quotes ('it''s' is it's); others as written.
std::string Unquoted(std::string_view s) {
  if (s.size() < 2 || (s.front() != '\'' && s.front() != '"') || s.back() != s.front()) return std::string(s);
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    out += s[i];
    if (s[i] == s.front() && s[i + 1] == s.front()) ++i;
  }
  return out;
}

// Sets options from one of the arguments after the path; false when it is none.
bool TakeOption(std::string_view argument, OpenOptions& options) {
  const std::string text = Unquoted(Trimmed(argument));
  if (text == "salvage") {
    options.salvage = true;
    return true;
  }
  constexpr std::string_view kCodePage = "codepage=";
  if (text.rfind(kCodePage, 0) != 0 || text.size() == kCodePage.size() || text.size() > kCodePage.size() + 5 ||
      text.find_first_not_of("0123456789", kCodePage.size()) != std::string::npos)
    return false;
  const int page = std::atoi(text.c_str() + kCodePage.size());
  if (page < 1 || page > 65535) return false;
  options.codePage = page;
  return true;
}

// A table of CREATE VIRTUAL TABLE: the file at its path, opened afresh by
// every scan. What salvage lost is summed up on standard error when the
// table goes (its connection closed, or the table dropped).
class FileTable : public ModuleTable {
 public:
  FileTable(std::string path, const OpenOptions& options) : path_(std::move(path)), options_(options) {
    if (options_.salvage) options_.damage = &damage_;
  }
  ~FileTable() override {
    for (const std::string& line : damage_.Summary()) std::fprintf(stderr, "paradox: salvaged %s\n", line.c_str());
  }
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;
  std::shared_ptr<ParadoxTable> OpenForRun() override {
    try {
      return ParadoxTable::Open(path_, KnownPasswords(), options_);
    } catch (const EDBEngineError& e) {
      if (e.Code() != errc::kPasswordRequired || !ReadPassword()) throw;
    }
    return ParadoxTable::Open(path_, KnownPasswords(), options_);
  }
  // SQLite has the message; the engine's code is in it.
  void Keep(const EDBEngineError&) override {}
  std::string Says(const EDBEngineError& e) const override { return Utf8Message(e); }

 private:
  std::string path_;
  DamageLog damage_;
  OpenOptions options_;
};

std::unique_ptr<ModuleTable> MakeTable(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw std::invalid_argument(kUsage);
  OpenOptions options;
  options.utf8Text = true;
  for (size_t i = 1; i < arguments.size(); ++i)
    if (!TakeOption(arguments[i], options))
      throw std::invalid_argument("paradox: unknown argument " + arguments[i] + ": " + kUsage);
  auto table = std::make_unique<FileTable>(Unquoted(Trimmed(arguments[0])), options);
  try {
    table->info = table->OpenForRun()->Info();
  } catch (const EDBEngineError& e) {
    throw std::runtime_error(Utf8Message(e));
  }
  return table;
}

constexpr ModuleTableMaker kMaker = MakeTable;

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The table files of a folder (native path), as local SQL lists them: its
// .DB files, without regard to case, in byte order.
std::vector<std::string> TableFiles(const std::string& folder, std::error_code& error) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (fs::directory_iterator it(fs::u8path(folder), error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    const std::u8string u8 = it->path().filename().u8string();
    std::string name(u8.begin(), u8.end());
    if (name.size() > 3 && UpperAscii(name.substr(name.size() - 3)) == ".DB") files.push_back(std::move(name));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// paradox_attach(folder, option...): a temporary table for each table of the
// folder, named as an export names it; the number made. A table that cannot
// be read is named on standard error and left out.
void Attach(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const auto* text = argc > 0 ? sqlite3_value_text(argv[0]) : nullptr;
  if (text == nullptr) {
    sqlite3_result_error(ctx, "paradox_attach takes a folder's path, then 'codepage=N' and 'salvage'", -1);
    return;
  }
  std::string folder(reinterpret_cast<const char*>(text));
  std::string options;
  for (int i = 1; i < argc; ++i) {
    const auto* option = sqlite3_value_text(argv[i]);
    OpenOptions ignored;
    // Only what the module takes goes into the statement, quoted.
    if (option == nullptr || !TakeOption(reinterpret_cast<const char*>(option), ignored)) {
      sqlite3_result_error(ctx, "paradox_attach: unknown option; it takes 'codepage=N' and 'salvage'", -1);
      return;
    }
    options += ", " + Quote(reinterpret_cast<const char*>(option), '\'');
  }
  std::error_code error;
  const std::vector<std::string> files = TableFiles(folder, error);
  if (error) {
    const std::string message = "paradox_attach: " + folder + ": " + error.message();
    sqlite3_result_error(ctx, message.c_str(), -1);
    return;
  }
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  sqlite3* db = sqlite3_context_db_handle(ctx);
  std::vector<std::string> taken;
  int made = 0;
  for (const std::string& file : files) {
    const std::string name = ExportTableName(file);
    // Of two files whose names differ in letter case only, the first in byte order.
    if (std::find(taken.begin(), taken.end(), UpperAscii(name)) != taken.end()) continue;
    taken.push_back(UpperAscii(name));
    const std::string sql = "CREATE VIRTUAL TABLE temp." + Quote(name, '"') + " USING paradox(" +
                            Quote(folder + file, '\'') + options + ")";
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE)
      ++made;
    else
      std::fprintf(stderr, "paradox_attach: %s left out: %s\n", file.c_str(), sqlite3_errmsg(db));
  }
  sqlite3_result_int(ctx, made);
}

}  // namespace
}  // namespace bde

extern "C"
#ifdef _WIN32
    __declspec(dllexport)
#endif
        int sqlite3_kzparadox_init(sqlite3* db, char** error, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  int rc = sqlite3_create_module_v2(db, "paradox", &bde::ParadoxCreateModule(),
                                    const_cast<bde::ModuleTableMaker*>(&bde::kMaker), nullptr);
  // Direct only: a view or trigger never makes tables behind its user's back.
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "paradox_attach", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, bde::Attach,
                                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) *error = sqlite3_mprintf("kzparadox: %s", sqlite3_errmsg(db));
  return rc;
}
