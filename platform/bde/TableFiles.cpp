// Native paths are UTF-8 on both systems; the standard library's narrow names
// are the ANSI code page on Windows, so paths pass through its UTF-8 forms.
// On Linux the C library's calls do the same as the standard library's paths
// and folder listings, whose code brings the whole of the C++ library's
// locales into a program and its relocations into every start.
#include "platform/bde/TableFiles.h"

#include <algorithm>
#include <functional>

#ifdef _WIN32
#include <filesystem>
#else
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#endif

namespace bde {
namespace {

#ifdef _WIN32
namespace fs = std::filesystem;

std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string ParentOf(const std::string& path) { return Utf8(Path(path).parent_path()); }
std::string StemOf(const std::string& path) { return Utf8(Path(path).stem()); }
std::string Join(const std::string& folder, const std::string& name) { return Utf8(Path(folder) / Path(name)); }

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(Path(path), ec);
}

// Calls f with the file name of every regular file in dir.
void EachFile(const std::string& dir, const std::function<void(const std::string&)>& f) {
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : Path(dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) f(Utf8(it->path().filename()));
  }
}
#else
// As the standard library's paths take them apart: the parent ends where the
// component before the last one does ("/" for a name in the root, nothing for
// a bare name); the stem is the last component up to its last dot, unless
// that dot begins it.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  const size_t root = path.find_first_not_of('/');
  if (root == std::string::npos) return path;  // the root alone
  const size_t end = path.find_last_not_of('/', slash);
  return end == std::string::npos || end < root ? std::string("/") : path.substr(0, end + 1);
}

std::string StemOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return name;
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Calls f with the file name of every regular file in dir (links followed),
// in the folder's order; a folder that cannot be read has none.
void EachFile(const std::string& dir, const std::function<void(const std::string&)>& f) {
  const std::string folder = dir.empty() ? "." : dir;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
  if (!listing) return;
  while (const dirent* e = readdir(listing.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_REG || ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && IsRegularFile(Join(folder, name))))
      f(name);
  }
}
#endif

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

}  // namespace

std::optional<std::string> FindCompanionFile(const std::string& dbPath, std::string_view extension) {
  const std::string parent = ParentOf(dbPath), dbStem = StemOf(dbPath);
  std::string upper(extension);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string exact = Join(parent, dbStem + "." + upper);
  if (IsRegularFile(exact)) return exact;
  const std::string stem = LowerAscii(dbStem) + ".";
  const std::string want = LowerAscii(upper);
  std::optional<std::string> found;
  EachFile(parent, [&](const std::string& name) {
    if (CompanionExtension(stem, name) != want) return;
    const std::string path = Join(parent, name);
    if (!found || path < *found) found = path;
  });
  return found;
}

FolderIndexFiles::FolderIndexFiles(const std::string& folder) {
  EachFile(folder, [&](const std::string& name) {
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
