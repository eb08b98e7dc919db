// A small program for RunProgram's own tests.
//   Child <code> <text>   writes text to standard output and its standard
//                         input to standard error, and exits with code;
//   Child wait <file>     waits (a minute at most) for file to appear and
//                         exits 0, or 1 when it never came.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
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
  std::cout << argv[2];
  std::cerr << std::string(std::istreambuf_iterator<char>(std::cin), {});
  return std::atoi(mode.c_str());
}
