#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/win/Windows.h"

#ifdef _WIN32
// After our headers: <windows.h> makes macros of names they declare.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <random>
#include <thread>
#endif

namespace kztest {

namespace {

// A native path (UTF-8) for the standard library, which takes a narrow name
// in the ANSI code page on Windows.
std::filesystem::path FsPath(const std::string& native) {
  return std::filesystem::path(std::u8string(native.begin(), native.end()));
}

}  // namespace

#ifdef _WIN32
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// One argument of a command line as the C runtime splits it again.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    out += arg[i];
  }
  return out + L"\"";
}

// "/" separators, which Windows takes too, so that tests can append "/name"
// to a native path as on Linux.
std::string ForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

ScratchFolder::ScratchFolder() {
  // The temporary folder (TMP) as it was at the first scratch folder: tests
  // that point TMP elsewhere later do not move the scratch folders into it.
  static const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path folder = base / ("kztest-" + std::to_string(random() % 1000000000u));
    if (::CreateDirectoryW(folder.c_str(), nullptr)) {
      native_ = ForwardSlashes(Utf8(folder.native()));
      break;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100)
      throw std::runtime_error("cannot make a scratch folder");
  }
  auto win = win::WindowsPath(native_ + "/");
  if (!win) throw std::runtime_error("scratch path is not code page 932");
  win_ = *win;
}
#else
ScratchFolder::ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kztest-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  native_ = pattern;
  auto win = win::WindowsPath(native_ + "/");
  if (!win) throw std::runtime_error("scratch path is not code page 932");
  win_ = *win;
}
#endif

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // Read-only entries made by a test must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(FsPath(native_), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FsPath(native_), ec);
}

std::string ScratchFolder::Write(std::string_view relative, std::string_view content) const {
  const std::string path = native_ + "/" + std::string(relative);
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string ScratchFolder::MakeDir(std::string_view relative) const {
  const std::string path = native_ + "/" + std::string(relative);
  std::filesystem::create_directories(FsPath(path));
  return path;
}

#ifdef _WIN32
namespace {

// One start of the program; started says whether the process was made.
ProgramResult RunProgramOnce(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                             std::string_view input, int timeoutSeconds, bool& started) {
  ScratchFolder scratch;
  const std::string inFile = scratch.Write("stdin", input);
  // Made inheritable for this child alone: the handle list below keeps a
  // child that another thread starts meanwhile from taking them too, which
  // would hold this call's pipes open until that child ends.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = ::CreateFileW(Wide(inFile).c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open " + inFile + ": error " + std::to_string(::GetLastError()));
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) || !::CreatePipe(&errRead, &errWrite, &inherit, 0))
    throw std::runtime_error("cannot make pipes: error " + std::to_string(::GetLastError()));
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE own[3] = {in, outWrite, errWrite};
  SIZE_T attributesSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
  std::vector<unsigned char> attributesBuffer(attributesSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributesBuffer.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributesSize) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, own, sizeof own, nullptr, nullptr))
    throw std::runtime_error("cannot list the child's handles: error " + std::to_string(::GetLastError()));

  // The child's environment: ours with the changes, sorted as Windows wants it.
  std::vector<std::wstring> vars;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) vars.emplace_back(p);
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : env) {
    const std::wstring key = Wide(name) + L"=";
    std::erase_if(vars, [&](const std::wstring& v) { return ::_wcsnicmp(v.c_str(), key.c_str(), key.size()) == 0; });
    if (value) vars.push_back(key + Wide(*value));
  }
  std::sort(vars.begin(), vars.end(),
            [](const std::wstring& a, const std::wstring& b) { return ::_wcsicmp(a.c_str(), b.c_str()) < 0; });
  std::wstring block;
  for (const auto& v : vars) block += v + L'\0';
  block += L'\0';

  std::wstring commandLine = Quoted(Wide(program));
  for (const auto& a : args) commandLine += L" " + Quoted(Wide(a));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = outWrite;
  startup.StartupInfo.hStdError = errWrite;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  started = ::CreateProcessW(Wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                             nullptr, &startup.StartupInfo, &process);
  ::DeleteProcThreadAttributeList(attributes);
  ::CloseHandle(in);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  ProgramResult r;
  if (!started) {
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    r.exit = 127;
    r.err = "cannot start " + program;
    return r;
  }
  // Both pipes at once, so that a full one never blocks the child.
  auto drain = [](HANDLE pipe, std::string* sink) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink->append(buffer, n);
    ::CloseHandle(pipe);
  };
  std::thread outReader(drain, outRead, &r.out);
  std::thread errReader(drain, errRead, &r.err);
  const DWORD wait = timeoutSeconds > 0 ? static_cast<DWORD>(timeoutSeconds) * 1000 : INFINITE;
  if (::WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {  // a hang
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    r.timedOut = true;
  }
  outReader.join();
  errReader.join();
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Windows' exit codes are 32 bits: -9998 stays -9998.
  r.exit = r.timedOut ? -1 : static_cast<int>(code);
  return r;
}

}  // namespace

// Wine under load now and then fails to make a process, or to start its DLLs
// (STATUS_DLL_INIT_FAILED), before any of the program's code has run: such a
// start is made again, a few times, since nothing the test looks at happened.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                         std::string_view input, int timeoutSeconds) {
  constexpr DWORD kDllInitFailed = 0xC0000142;
  ProgramResult r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool started = false;
    r = RunProgramOnce(program, args, env, input, timeoutSeconds, started);
    if (started && static_cast<DWORD>(r.exit) != kDllInitFailed) break;
  }
  return r;
}
#else
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                         std::string_view input, int timeoutSeconds) {
  ScratchFolder scratch;
  const std::string inFile = scratch.Write("stdin", input);
  // Close-on-exec, so that a child another thread starts meanwhile does not
  // keep this call's pipes open; dup2 clears it on the child's own 1 and 2.
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The child's environment made here: between fork and exec a threaded
  // program may only make async-signal-safe calls.
  std::vector<std::string> vars;
  for (char** v = environ; *v != nullptr; ++v) {
    const std::string_view var(*v);
    const bool changed = std::any_of(env.begin(), env.end(), [&](const auto& change) {
      return var.size() > change.first.size() && var.substr(0, change.first.size()) == change.first &&
             var[change.first.size()] == '=';
    });
    if (!changed) vars.emplace_back(var);
  }
  for (const auto& [name, value] : env)
    if (value) vars.push_back(name + "=" + *value);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inFile.c_str(), O_RDONLY | O_CLOEXEC);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ProgramResult r;
  // Both pipes at once, so that a full one never blocks the child.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (int open = 2; open > 0;) {
    int wait = -1;
    if (timeoutSeconds > 0 && !r.timedOut) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::max<long long>(0, left.count()));
    }
    const int ready = poll(fds, 2, wait);
    if (ready < 0) break;
    if (ready == 0) {  // still running at the deadline: a hang
      kill(pid, SIGKILL);
      r.timedOut = true;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
#endif

std::string ReadFile(const std::string& native) {
  std::ifstream in(FsPath(native), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Sjis(std::string_view utf8) {
  auto s = win::Utf8ToCp932(utf8);
  EXPECT_TRUE(s.has_value()) << utf8;
  return s.value_or("");
}

std::string MadeHereSamples() {
  const std::string native = std::string(KZ_SAMPLES_DIR) + "/made-here";
  return std::filesystem::exists(FsPath(native + "/TREEMST.DB")) ? native : std::string();
}

#ifdef _WIN32
// Windows names the folder after the last part of the user's SID (the RID).
std::string UserArea(const std::string& base) {
  HANDLE token = nullptr;
  DWORD rid = 0;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
      PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
      rid = *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1);
    }
    ::CloseHandle(token);
  }
  return base + "/kz-" + std::to_string(rid);
}

void SetMTime(const std::string& native, long long seconds) {
  HANDLE file = ::CreateFileW(Wide(native).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + native);
  // 100 ns units since 1601.
  const unsigned long long ticks = static_cast<unsigned long long>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const BOOL ok = ::SetFileTime(file, nullptr, &time, &time);
  ::CloseHandle(file);
  if (!ok) throw std::runtime_error("SetFileTime failed");
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  // The C runtime's copy and the process's own, both: programs read either.
  const std::wstring wide = Wide(name);
  ::_wputenv_s(wide.c_str(), value ? Wide(*value).c_str() : L"");
  ::SetEnvironmentVariableW(wide.c_str(), value ? Wide(*value).c_str() : nullptr);
}
#else
std::string UserArea(const std::string& base) { return base + "/kz-" + std::to_string(geteuid()); }

void SetMTime(const std::string& native, long long seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (utimensat(AT_FDCWD, native.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}
#endif

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  SetEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_, saved_); }

#ifdef _WIN32
// The file's access list replaced by one that lets its owner in, and the
// users' group or everyone read it. SetFileSecurityW, not
// SetNamedSecurityInfoW: Wine changes the file's mode only through the former.
void Share(const std::string& native, Readers readers) {
  HANDLE token = nullptr;
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  wchar_t* me = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) throw std::runtime_error("no token");
  const bool user = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  ::CloseHandle(token);
  if (!user || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &me))
    throw std::runtime_error("no user SID");
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(me) + L")";
  ::LocalFree(me);
  if (readers == Readers::Group) sddl += L"(A;;FR;;;BU)";
  if (readers == Readers::Everyone) sddl += L"(A;;FR;;;WD)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    throw std::runtime_error("bad SDDL");
  const std::wstring path(native.begin(), native.end());  // an ASCII scratch path
  const BOOL set = ::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  ::LocalFree(descriptor);
  if (!set) throw std::runtime_error("SetFileSecurityW failed: " + std::to_string(::GetLastError()));
}
#else
void Share(const std::string& native, Readers readers) {
  chmod(native.c_str(), readers == Readers::OwnerAlone ? 0600 : readers == Readers::Group ? 0640 : 0604);
}
#endif

}  // namespace kztest
