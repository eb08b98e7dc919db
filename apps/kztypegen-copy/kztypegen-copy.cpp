// kztypegen-copy: makes an account's own copy of KZTYPEGEN. The tool keeps
// its marker file (KZTYPEGEN.NG) beside itself and may use a folder Temp
// there, so every account or service that runs it needs a folder that only
// it can write, reached through folders that nobody else can change.
//
// The path is made absolute and walked once from the root, each component
// opened without following a link: a link anywhere is refused, and so is a
// folder above that someone other than root or the user owns or that others
// may write (as OpenSSH checks the path of a key file), a folder owned by root
// with the sticky bit (/tmp) aside. The last folder must be the user's alone.
// Everything after the walk happens relative to the folders it opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: kztypegen-copy FOLDER\n";
constexpr const char* kName = "KZTYPEGEN";
constexpr const char* kNewName = "KZTYPEGEN.new";

struct Refusal {
  std::string message;
};

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string Error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The components of an absolute path with "." and ".." taken lexically, which
// is what the walk finds when no component is a link.
std::vector<std::string> Components(const std::string& given) {
  std::string path = given;
  if (path.empty() || path[0] != '/') {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) throw Refusal{Error("the current folder")};
      cwd.resize(cwd.size() * 2);
    }
    path = std::string(cwd.data()) + "/" + path;
  }
  std::vector<std::string> parts;
  for (size_t i = 0; i < path.size();) {
    const size_t slash = path.find('/', i);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path.empty() ? "/" : path;
}

// A folder on the way may belong to root or to the user, and only its owner
// may write it, unless it is root's with the sticky bit: nobody else can then
// rename or remove what the user has in it.
void CheckAbove(const struct stat& st, const std::string& path, const std::string& dest, uid_t me) {
  const bool owner = st.st_uid == 0 || st.st_uid == me;
  const bool closed = (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_uid == 0 && (st.st_mode & S_ISVTX));
  if (!owner || !closed)
    throw Refusal{path + ", above " + dest + ", must belong to root or to you and be writable by no one else" +
                  (owner ? " (chmod go-w)" : "")};
}

// The folder itself: the marker is planted there by anyone who may write it.
void CheckLast(const struct stat& st, const std::string& dest, uid_t me) {
  if (st.st_uid != me || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw Refusal{dest + " must belong to you and be writable by you alone (chmod go-w)"};
}

// Opens each component from the root without following links, making the
// missing ones (mode 0700), and checks each; the last one opened.
Fd OpenFolder(const std::string& given, std::string& dest) {
  const std::vector<std::string> parts = Components(given);
  dest = Join(parts, parts.size());
  const uid_t me = geteuid();
  Fd folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) throw Refusal{Error("/")};
  for (size_t i = 0; i <= parts.size(); ++i) {
    const std::string path = Join(parts, i);
    struct stat st;
    if (fstat(folder.Get(), &st) != 0) throw Refusal{Error(path)};
    if (!S_ISDIR(st.st_mode)) throw Refusal{path + " is not a folder"};
    if (i == parts.size()) {
      CheckLast(st, dest, me);
      return folder;
    }
    CheckAbove(st, path, dest, me);
    const std::string& name = parts[i];
    const std::string next = Join(parts, i + 1);
    Fd child(openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!child.Valid() && errno == ENOENT) {
      if (mkdirat(folder.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) throw Refusal{Error(next)};
      child = Fd(openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!child.Valid()) throw Refusal{Error(next)};
    if (fstat(child.Get(), &st) != 0) throw Refusal{Error(next)};
    if (S_ISLNK(st.st_mode)) throw Refusal{next + " is a symbolic link; give the folder itself"};
    folder = std::move(child);
  }
  return folder;  // not reached: the loop returns at its last step
}

// The installed tool, found from this program's own place as the install
// laid them out.
std::string ToolPath() {
  std::vector<char> self(4096);
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) throw Refusal{Error("this program's own path")};
  std::string path(self.data(), static_cast<size_t>(n));
  path.erase(path.rfind('/') + 1);
  return path + KZ_TOOL_FROM_BIN "/" + kName;
}

void Copy(int from, int to, const std::string& tool, const std::string& dest) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Refusal{Error(tool)};
    if (n == 0) return;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw Refusal{Error(dest)};
      done += w;
    }
  }
}

std::string MakeCopy(const std::string& given) {
  std::string dest;
  umask(077);
  const Fd folder = OpenFolder(given, dest);
  const std::string tool = ToolPath();
  const Fd source(open(tool.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat from;
  if (!source.Valid() || fstat(source.Get(), &from) != 0) throw Refusal{Error(tool)};
  if (!S_ISREG(from.st_mode)) throw Refusal{tool + " is not a file"};

  const std::string target = dest + (dest == "/" ? "" : "/") + kName;
  // A new file of its own: whatever had the scratch name (a run that died,
  // or a link) goes first, and the new one is made without following.
  if (unlinkat(folder.Get(), kNewName, 0) != 0 && errno != ENOENT) throw Refusal{Error(target + ".new")};
  const Fd copy(openat(folder.Get(), kNewName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!copy.Valid()) throw Refusal{Error(target + ".new")};
  try {
    Copy(source.Get(), copy.Get(), tool, target);
    struct stat made;
    if (fchmod(copy.Get(), 0755) != 0 || fsync(copy.Get()) != 0 || fstat(copy.Get(), &made) != 0)
      throw Refusal{Error(target)};
    // What was written is what the run will start: the user's own file, of
    // the tool's size, with one name, writable by the user alone.
    if (!S_ISREG(made.st_mode) || made.st_uid != geteuid() || made.st_size != from.st_size || made.st_nlink != 1 ||
        (made.st_mode & 07777) != 0755)
      throw Refusal{target + " was not written as made"};
    if (renameat(folder.Get(), kNewName, folder.Get(), kName) != 0) throw Refusal{Error(target)};
    struct stat named;
    if (fstatat(folder.Get(), kName, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != made.st_dev ||
        named.st_ino != made.st_ino)
      throw Refusal{target + " is not the copy made"};
  } catch (...) {
    unlinkat(folder.Get(), kNewName, 0);
    throw;
  }
  return target;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "-h" || first == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first == "--version") {
    std::puts("kztypegen-copy " KZ_VERSION);
    return 0;
  }
  if (argc != 2 || first.empty() || first[0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    std::puts(MakeCopy(first).c_str());
    return 0;
  } catch (const Refusal& r) {
    std::fprintf(stderr, "kztypegen-copy: %s\n", r.message.c_str());
    return 1;
  }
}
