// The files that belong to a table beside its .DB: same base name, the
// extension in any letter case, as real folders hold them (.db/.DB, .mb/.MB).
// Only the .DB and the .MB are read; the index files are named, never opened.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bde {

// The companion of the table at dbPath (native, UTF-8) with that extension
// (without the dot), letter case aside: the exact upper-case name when it is
// there, else the first match in byte order; none when there is no such
// regular file.
std::optional<std::string> FindCompanionFile(const std::string& dbPath, std::string_view extension);

struct IndexFiles {
  std::optional<std::string> primary;  // NAME.PX
  std::vector<std::string> secondary;  // NAME.Xnn, .Ynn, .XGn, .YGn (n hexadecimal), sorted
};

// The index files of the tables of a folder, found in one pass over it.
class FolderIndexFiles {
 public:
  // folder: native (UTF-8); a folder that cannot be read has no index files.
  explicit FolderIndexFiles(const std::string& folder);
  // Those of the table file tableFile (a native name in that folder, such as
  // "CUSTOMER.DB"), as file names without the folder.
  IndexFiles Of(std::string_view tableFile) const;

 private:
  std::map<std::string, IndexFiles> byStem_;  // base name, ASCII letters in lower case
};

}  // namespace bde
