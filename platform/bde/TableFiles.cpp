// Native paths are UTF-8 on both systems; the standard library's narrow names
// are the ANSI code page on Windows, so paths pass through its UTF-8 forms.
#include "platform/bde/TableFiles.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace bde {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The lower-case extension of name when it is a companion of the table whose
// lower-case base name and dot are stem.
std::optional<std::string> CompanionExtension(const std::string& stem, const std::string& name) {
  const std::string lower = LowerAscii(name);
  if (lower.size() <= stem.size() || lower.compare(0, stem.size(), stem) != 0) return std::nullopt;
  return lower.substr(stem.size());
}

bool IsSecondaryIndex(const std::string& ext) {
  return ext.size() == 3 && (ext[0] == 'x' || ext[0] == 'y') && (IsHex(ext[1]) || ext[1] == 'g') && IsHex(ext[2]);
}

// Calls f with the file name of every regular file in dir.
void EachFile(const fs::path& dir, const std::function<void(const std::string&)>& f) {
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) f(Utf8(it->path().filename()));
  }
}

}  // namespace

std::optional<std::string> FindCompanionFile(const std::string& dbPath, std::string_view extension) {
  const fs::path db = Path(dbPath);
  std::string upper(extension);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::error_code ec;
  const fs::path exact = db.parent_path() / Path(Utf8(db.stem()) + "." + upper);
  if (fs::is_regular_file(exact, ec)) return Utf8(exact);
  const std::string stem = LowerAscii(Utf8(db.stem())) + ".";
  const std::string want = LowerAscii(upper);
  std::optional<std::string> found;
  EachFile(db.parent_path(), [&](const std::string& name) {
    if (CompanionExtension(stem, name) != want) return;
    const std::string path = Utf8(db.parent_path() / Path(name));
    if (!found || path < *found) found = path;
  });
  return found;
}

FolderIndexFiles::FolderIndexFiles(const std::string& folder) {
  EachFile(Path(folder), [&](const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return;
    const std::string ext = LowerAscii(name.substr(dot + 1));
    const bool primary = ext == "px";
    if (!primary && !IsSecondaryIndex(ext)) return;
    IndexFiles& files = byStem_[LowerAscii(name.substr(0, dot))];
    if (!primary) {
      files.secondary.push_back(name);
    } else if (!files.primary || name < *files.primary) {
      files.primary = name;
    }
  });
  for (auto& [stem, files] : byStem_) std::sort(files.secondary.begin(), files.secondary.end());
}

IndexFiles FolderIndexFiles::Of(std::string_view tableFile) const {
  const std::string name(tableFile);
  const std::size_t dot = name.rfind('.');
  const auto found = byStem_.find(LowerAscii(dot == std::string::npos ? name : name.substr(0, dot)));
  return found == byStem_.end() ? IndexFiles{} : found->second;
}

}  // namespace bde
