// A small program for RunProgram's own tests.
//   Child <code> <text>   writes text to standard output and its standard
//                         input to standard error, and exits with code;
//   Child wait <file>     waits (a minute at most) for file to appear and
//                         exits 0, or 1 when it never came.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  if (mode == "wait") {
    const std::filesystem::path file(argv[2]);
    for (int i = 0; i < 600; ++i) {
      if (std::filesystem::exists(file)) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 1;
  }
  std::fputs(argv[2], stdout);
  // Through stdio: GCC 12 warns of a null dereference inside an input
  // stream's buffer when it optimises, and warnings are errors there.
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) std::fwrite(buffer, 1, n, stderr);
  return std::atoi(mode.c_str());
}
