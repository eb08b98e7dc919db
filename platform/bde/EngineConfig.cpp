// The persistent configuration file (see doc/bde_config.md):
//
//   file    := [BOM] line*                   ; UTF-8, lines end in LF or CR LF
//   line    := blank | comment | node | setting
//   blank   := blanks                        ; blanks: spaces and tabs
//   comment := blanks (";" | "#") text
//   node    := blanks "[" ["\"] name ("\" name)* "]" blanks
//   setting := blanks name blanks "=" blanks value blanks
//   name    := 1 to 63 bytes once in code page 932; no "=", "[", "]", "\",
//              no blank at either end, not beginning with ";" or "#"
//   value   := text without blanks at either end
//   text    := characters of code page 932 other than control characters
//
// A setting belongs to the node line above it. Node paths match without
// regard to ASCII case and may appear once; a name appears once in its node.
// A node also has the child nodes that longer node paths imply ("[\A\B]" makes
// B a child of "\A" whether or not "[\A]" is written). Anything else, a
// setting before the first node included, makes the file damaged, and a
// damaged file is neither used nor rewritten.
//
// A change replaces only the value's bytes in its line: comments, order,
// spacing and line ends stay as the administrator wrote them.
//
// Paths are compared in UTF-8, where every byte of a multi-byte character is
// above 0x7F, so that folding ASCII case can never touch the trail byte of a
// double-byte code page 932 character.
#include "platform/bde/EngineConfig.h"

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <pwd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/win/Cp932.h"
#include "platform/win/File.h"
#include "platform/win/ReplacingFile.h"
#include "platform/win/Windows.h"
#ifdef _WIN32
#include "platform/win/windows/System.h"
#endif

namespace bde {

struct CfgCursor {
  struct Record {
    std::string name;  // UTF-8
    std::string value;
    bool node = false;
  };
  std::string file;
  std::vector<std::string> path;
  bool readOnly = false;
  std::vector<Record> records;
  std::size_t next = 0;
  std::optional<std::size_t> current;
};

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kDefaults =
    "[\\System\\INIT]\n"
    "SHAREDMEMLOCATION=\n"
    "SHAREDMEMSIZE=\n";

std::atomic<int> lockWaitMs{kCfgLockWaitMs};

// --- The file's content --------------------------------------------------

struct Setting {
  std::string name;  // UTF-8
  std::string value;
  std::size_t line = 0;
  std::size_t valueBegin = 0;  // the value's bytes within its line
  std::size_t valueEnd = 0;
};

struct Node {
  std::vector<std::string> path;  // UTF-8 components, as written
  std::vector<Setting> settings;
};

struct Config {
  std::string bom;
  std::vector<std::string> lines;  // with their line ends
  std::vector<Node> nodes;

  std::string Text() const {
    std::string text = bom;
    for (const std::string& line : lines) text += line;
    return text;
  }
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t') || b == 0x7F;
  });
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool SamePath(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), EqualNoCase);
}

bool StartsWithPath(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin(), EqualNoCase);
}

bool ValidName(std::string_view name) {
  if (name.empty() || name != Trimmed(name) || name.front() == ';' || name.front() == '#') return false;
  if (name.find_first_of("=[]\\") != std::string_view::npos) return false;
  const auto cp932 = win::Utf8ToCp932(name);
  return cp932 && cp932->size() < kCfgNameSize;
}

std::optional<std::vector<std::string>> ParsePath(std::string_view text) {
  if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  std::vector<std::string> path;
  while (true) {
    const std::size_t cut = text.find('\\');
    path.emplace_back(text.substr(0, cut));
    if (!ValidName(path.back())) return std::nullopt;
    if (cut == std::string_view::npos) return path;
    text.remove_prefix(cut + 1);
  }
}

std::optional<Config> Parse(std::string_view text) {
  Config config;
  if (text.substr(0, kBom.size()) == kBom) {
    config.bom = kBom;
    text.remove_prefix(kBom.size());
  }
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    config.lines.emplace_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  for (std::size_t i = 0; i < config.lines.size(); ++i) {
    std::string_view content = config.lines[i];
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (HasControl(content) || !win::Utf8ToCp932(content)) return std::nullopt;
    const std::string_view t = Trimmed(content);
    if (t.empty() || t.front() == ';' || t.front() == '#') continue;
    if (t.front() == '[') {
      if (t.back() != ']') return std::nullopt;
      auto path = ParsePath(t.substr(1, t.size() - 2));
      if (!path) return std::nullopt;
      for (const Node& n : config.nodes)
        if (SamePath(n.path, *path)) return std::nullopt;
      config.nodes.push_back({std::move(*path), {}});
      continue;
    }
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos || config.nodes.empty()) return std::nullopt;
    Setting s;
    s.name = Trimmed(content.substr(0, equals));
    if (!ValidName(s.name)) return std::nullopt;
    s.line = i;
    s.valueBegin = equals + 1;
    s.valueEnd = content.size();
    while (s.valueBegin < s.valueEnd && IsBlank(content[s.valueBegin])) ++s.valueBegin;
    while (s.valueEnd > s.valueBegin && IsBlank(content[s.valueEnd - 1])) --s.valueEnd;
    s.value = content.substr(s.valueBegin, s.valueEnd - s.valueBegin);
    std::vector<Setting>& settings = config.nodes.back().settings;
    for (const Setting& other : settings)
      if (other.name == s.name) return std::nullopt;
    settings.push_back(std::move(s));
  }
  return config;
}

const Node* FindNode(const Config& config, const std::vector<std::string>& path) {
  for (const Node& n : config.nodes)
    if (SamePath(n.path, path)) return &n;
  return nullptr;
}

// The node's settings, then its children; empty when the node does not exist.
std::optional<std::vector<CfgCursor::Record>> Records(const Config& config, const std::vector<std::string>& path) {
  std::vector<CfgCursor::Record> records;
  const Node* node = FindNode(config, path);
  if (node != nullptr)
    for (const Setting& s : node->settings) records.push_back({s.name, s.value, false});
  const std::size_t settings = records.size();
  for (const Node& n : config.nodes) {
    if (!StartsWithPath(n.path, path)) continue;
    const std::string& child = n.path[path.size()];
    const bool known = std::any_of(records.begin() + static_cast<std::ptrdiff_t>(settings), records.end(),
                                   [&](const CfgCursor::Record& r) { return EqualNoCase(r.name, child); });
    if (!known) records.push_back({child, {}, true});
  }
  if (node == nullptr && records.empty() && !path.empty()) return std::nullopt;
  return records;
}

// --- The file on disk ----------------------------------------------------

struct Loaded {
  DBIResult result = DBIERR_NONE;
  bool missing = false;
  Config config;
};

Loaded Load(const std::string& file) {
  Loaded loaded;
  const auto path = win::WindowsPath(file);
  const win::File in(file.empty() || !path ? win::INVALID_HANDLE_VALUE
                                           : win::CreateFileA(path->c_str(), win::GENERIC_READ, win::OPEN_EXISTING));
  const win::DWORD error = in.Valid() ? win::ERROR_SUCCESS : win::GetLastError();
  if (!in.Valid() && (file.empty() || error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND)) {
    loaded.missing = true;
    loaded.config = *Parse(kDefaults);
    return loaded;
  }
  if (!in.Valid()) {
    loaded.result = DBIERR_CFGCANNOTREAD;
    return loaded;
  }
  std::string text;
  char buffer[8192];
  for (win::DWORD n = 0;; text.append(buffer, n)) {
    if (!win::ReadFile(in.Get(), buffer, sizeof buffer, &n)) {
      loaded.result = DBIERR_CFGCANNOTREAD;
      return loaded;
    }
    if (n == 0) break;
  }
  auto config = Parse(text);
  if (!config)
    loaded.result = DBIERR_CFGCORRUPT;
  else
    loaded.config = std::move(*config);
  return loaded;
}

// Readers never lock: they see whichever whole file the last rename left.
// Called under the lock.
bool ReplaceFile(const std::string& target, std::string_view text) {
  // Earlier writers used this fixed name; one killed while writing left it.
#ifdef _WIN32
  // The C runtime would take the UTF-8 path in the ANSI code page.
  if (const auto leftover = win::WindowsPath(target + ".new")) win::DeleteFileA(leftover->c_str());
#else
  unlink((target + ".new").c_str());
#endif
  const auto windowsTarget = win::WindowsPath(target);
  win::ReplacingFile out;
  return windowsTarget && out.Open(*windowsTarget, "cfg") && out.Write(text.data(), text.size()) && out.Commit();
}

// Holds the advisory lock on "<target>.lock" for its life.
class FileLock {
 public:
  explicit FileLock(const std::string& target) {
    if (const auto path = win::WindowsPath(target + ".lock"))
      file_.Reset(win::CreateFileA(path->c_str(), win::GENERIC_READ | win::GENERIC_WRITE, win::OPEN_ALWAYS));
  }

  DBIResult Acquire() {
    if (!file_.Valid()) return DBIERR_CFGCANNOTWRITE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs.load());
    while (!win::LockFileEx(file_.Get(), win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY)) {
      if (win::GetLastError() != win::ERROR_LOCK_VIOLATION) return DBIERR_CFGCANNOTWRITE;
      if (std::chrono::steady_clock::now() >= deadline) return DBIERR_CFGLOCKED;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return DBIERR_NONE;
  }

 private:
  win::File file_;  // closing it releases the lock
};

DBIResult WriteSetting(const std::string& file, const std::vector<std::string>& path, const std::string& name,
                       const std::string& value) {
  if (file.empty()) return DBIERR_NOCONFIGFILE;
    // Rewrite the file a symbolic link points to, never the link itself.
#ifdef _WIN32
  const auto real = win::native::RealPathUtf8(file);
  if (!real) return errno == ENOENT || errno == ENOTDIR ? DBIERR_NOCONFIGFILE : DBIERR_CFGCANNOTREAD;
  const std::string target = *real;
#else
  std::unique_ptr<char, decltype(&std::free)> real(realpath(file.c_str(), nullptr), &std::free);
  if (!real) return errno == ENOENT || errno == ENOTDIR ? DBIERR_NOCONFIGFILE : DBIERR_CFGCANNOTREAD;
  const std::string target = real.get();
#endif

  FileLock lock(target);
  if (const DBIResult r = lock.Acquire(); r != DBIERR_NONE) return r;
  Loaded loaded = Load(target);
  if (loaded.missing) return DBIERR_NOCONFIGFILE;
  if (loaded.result != DBIERR_NONE) return loaded.result;
  const Node* node = FindNode(loaded.config, path);
  if (node == nullptr) return DBIERR_OBJNOTFOUND;
  const auto s =
      std::find_if(node->settings.begin(), node->settings.end(), [&](const Setting& x) { return x.name == name; });
  if (s == node->settings.end()) return DBIERR_OBJNOTFOUND;
  if (s->value == value) return DBIERR_NONE;

  std::string& line = loaded.config.lines[s->line];
  line = line.substr(0, s->valueBegin) + value + line.substr(s->valueEnd);
  return ReplaceFile(target, loaded.config.Text()) ? DBIERR_NONE : DBIERR_CFGCANNOTWRITE;
}

// --- The engine ----------------------------------------------------------

struct Engine {
  std::mutex mutex;
  int users = 0;
  std::vector<std::unique_ptr<CfgCursor>> cursors;

  CfgCursor* Find(hDBICur handle) {
    for (const auto& c : cursors)
      if (c.get() == handle) return c.get();
    return nullptr;
  }
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// Copies text into a zero-terminated field of size bytes, cut after the last
// whole code page 932 character that fits.
void CopyField(char* field, std::size_t size, std::string_view text) {
  std::size_t n = 0;
  while (n < text.size()) {
    const std::size_t len = win::CharLength(text, n);
    if (n + len > size - 1) break;
    n += len;
  }
  std::memcpy(field, text.data(), std::min(n, text.size()));
  field[std::min(n, text.size())] = '\0';
}

}  // namespace

DBIResult DbiInit(const DBIEnv* pEnv) {
  if (pEnv != nullptr) return DBIERR_INVALIDPARAM;
  Engine& e = TheEngine();
  std::lock_guard lock(e.mutex);
  ++e.users;
  return DBIERR_NONE;
}

DBIResult DbiExit() {
  Engine& e = TheEngine();
  std::lock_guard lock(e.mutex);
  if (e.users == 0) return DBIERR_NOTINITIALIZED;
  if (--e.users == 0) e.cursors.clear();
  return DBIERR_NONE;
}

DBIResult DbiOpenCfgInfoList(hDBICfg hCfg, DBIOpenMode eOpenMode, CFGMode eConfigMode, const char* pszCfgPath,
                             hDBICur* phCur) {
  if (phCur == nullptr) return DBIERR_INVALIDPARAM;
  *phCur = nullptr;
  Engine& e = TheEngine();
  std::lock_guard lock(e.mutex);
  if (e.users == 0) return DBIERR_NOTINITIALIZED;
  if (hCfg != nullptr || pszCfgPath == nullptr) return DBIERR_INVALIDPARAM;
  if (eConfigMode != cfgPersistent) return DBIERR_NOTSUPPORTED;
  const auto utf8 = win::Cp932ToUtf8(pszCfgPath);
  if (!utf8) return DBIERR_INVALIDPARAM;
  std::vector<std::string> path;
  if (*utf8 != "\\") {
    auto parsed = ParsePath(*utf8);
    if (!parsed) return DBIERR_OBJNOTFOUND;
    path = std::move(*parsed);
  }

  auto cursor = std::make_unique<CfgCursor>();
  cursor->file = ConfigFilePath();
  const Loaded loaded = Load(cursor->file);
  if (loaded.result != DBIERR_NONE) return loaded.result;
  auto records = Records(loaded.config, path);
  if (!records) return DBIERR_OBJNOTFOUND;
  cursor->path = std::move(path);
  cursor->readOnly = eOpenMode == dbiREADONLY;
  cursor->records = std::move(*records);
  *phCur = cursor.get();
  e.cursors.push_back(std::move(cursor));
  return DBIERR_NONE;
}

DBIResult DbiSetToBegin(hDBICur hCursor) {
  Engine& e = TheEngine();
  std::lock_guard lock(e.mutex);
  CfgCursor* c = e.Find(hCursor);
  if (c == nullptr) return DBIERR_INVALIDHNDL;
  c->next = 0;
  c->current.reset();
  return DBIERR_NONE;
}

DBIResult DbiGetNextRecord(hDBICur hCursor, DBILockType, CFGDesc* pRecBuf) {
  Engine& e = TheEngine();
  std::lock_guard lock(e.mutex);
  CfgCursor* c = e.Find(hCursor);
  if (c == nullptr) return DBIERR_INVALIDHNDL;
  if (pRecBuf == nullptr) return DBIERR_INVALIDPARAM;
  if (c->next >= c->records.size()) {
    c->current.reset();
    return DBIERR_EOF;
  }
  const CfgCursor::Record& r = c->records[c->next];
  *pRecBuf = CFGDesc{};
  // The file holds only text that converts (Parse checks it).
  CopyField(pRecBuf->szNodeName, kCfgNameSize, win::Utf8ToCp932(r.name).value_or(""));
  CopyField(pRecBuf->szValue, kCfgValueSize, win::Utf8ToCp932(r.value).value_or(""));
  pRecBuf->iDataType = kCfgTypeText;
  pRecBuf->bHasSubnodes = r.node;
  c->current = c->next++;
  return DBIERR_NONE;
}

DBIResult DbiModifyRecord(hDBICur hCursor, const CFGDesc* pRecBuf, bool) {
  Engine& e = TheEngine();
  std::lock_guard lock(e.mutex);
  CfgCursor* c = e.Find(hCursor);
  if (c == nullptr) return DBIERR_INVALIDHNDL;
  if (c->readOnly) return DBIERR_READONLY;
  if (!c->current) return DBIERR_NOCURRREC;
  if (pRecBuf == nullptr) return DBIERR_INVALIDPARAM;
  CfgCursor::Record& r = c->records[*c->current];
  const std::string_view name(pRecBuf->szNodeName, strnlen(pRecBuf->szNodeName, kCfgNameSize));
  const std::string_view value(pRecBuf->szValue, strnlen(pRecBuf->szValue, kCfgValueSize));
  if (r.node || name.size() == kCfgNameSize || value.size() == kCfgValueSize) return DBIERR_INVALIDPARAM;
  const auto utf8Name = win::Cp932ToUtf8(name);
  const auto utf8Value = win::Cp932ToUtf8(value);
  if (!utf8Name || *utf8Name != r.name || !utf8Value || HasControl(*utf8Value) || Trimmed(*utf8Value) != *utf8Value)
    return DBIERR_INVALIDPARAM;
  const DBIResult result = WriteSetting(c->file, c->path, r.name, *utf8Value);
  if (result == DBIERR_NONE) r.value = *utf8Value;
  return result;
}

DBIResult DbiCloseCursor(hDBICur* phCursor) {
  if (phCursor == nullptr) return DBIERR_INVALIDPARAM;
  Engine& e = TheEngine();
  std::lock_guard lock(e.mutex);
  const auto it = std::find_if(e.cursors.begin(), e.cursors.end(), [&](const auto& c) { return c.get() == *phCursor; });
  if (it == e.cursors.end()) return DBIERR_INVALIDHNDL;
  e.cursors.erase(it);
  *phCursor = nullptr;
  return DBIERR_NONE;
}

std::string ConfigFilePath() {
#ifdef _WIN32
  // A path as it was set: getenv would give it in the ANSI code page.
  if (std::string file = win::native::EnvironmentUtf8("KZ_BDE_CONFIG"); !file.empty()) return file;
  // Where Windows programs keep a user's settings.
  const std::string appData = win::native::AppDataFolderUtf8();
  return appData.empty() ? std::string() : appData + "\\kz\\bde.cfg";
#else
  if (const char* file = std::getenv("KZ_BDE_CONFIG"); file != nullptr && *file != '\0') return file;
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/kz/bde.cfg";
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else {
    passwd pw;
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir != nullptr)
      home = found->pw_dir;
  }
  if (home.empty()) return {};
  return home + "/.config/kz/bde.cfg";
#endif
}

DBIResult GetAliasNames(std::vector<std::string>& names) {
  names.clear();
  const Loaded loaded = Load(ConfigFilePath());
  if (loaded.result != DBIERR_NONE) return loaded.result;
  const auto records = Records(loaded.config, {"Databases"});
  if (!records) return DBIERR_NONE;
  for (const auto& r : *records)
    if (r.node) names.push_back(win::Utf8ToCp932(r.name).value_or(""));
  return DBIERR_NONE;
}

DBIResult GetAliasParams(std::string_view alias, std::vector<CfgParam>& params) {
  params.clear();
  const auto name = win::Cp932ToUtf8(alias);
  if (!name || !ValidName(*name)) return DBIERR_OBJNOTFOUND;
  const Loaded loaded = Load(ConfigFilePath());
  if (loaded.result != DBIERR_NONE) return loaded.result;
  const auto records = Records(loaded.config, {"Databases", *name});
  if (!records) return DBIERR_OBJNOTFOUND;
  for (const auto& r : *records)
    if (!r.node) params.push_back({win::Utf8ToCp932(r.name).value_or(""), win::Utf8ToCp932(r.value).value_or("")});
  return DBIERR_NONE;
}

namespace testing {

void SetLockWait(int milliseconds) { lockWaitMs = milliseconds < 0 ? kCfgLockWaitMs : milliseconds; }

}  // namespace testing
}  // namespace bde
