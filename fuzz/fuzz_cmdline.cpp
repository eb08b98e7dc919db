// The tool's command line over arbitrary arguments: the input is split at
// zero bytes into arguments (in the locale's encoding, as main receives them).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "lib/core/LibFile.h"
#include "platform/vcl/SysUtils.h"
#include "tool/UnitMain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::vector<std::string> args{"KZTYPEGEN"};
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start <= input.size() && args.size() < 64;) {
    const size_t cut = input.find('\0', start);
    args.push_back(input.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  SetCommandLine(static_cast<int>(argv.size()), argv.data());

  // No argument holds a zero byte, so no parse can give this back.
  const std::string stale("\0stale", 6);
  std::string path = stale, file = stale;
  bool usable = false;
  try {
    usable = ParseCommandLine(path, file);
  } catch (const EConvertError&) {
    return 0;  // an argument that code page 932 cannot hold; the run control shows it
  }
  // The outputs never keep what they held before.
  FUZZ_CHECK(path != stale && file != stale);
  // A usable folder ends in one backslash after a non-blank byte; an unusable
  // one is empty or blank.
  if (usable) {
    FUZZ_CHECK(!path.empty() && path.back() == '\\');
    FUZZ_CHECK(TrailingBackslash(path, true) == path);
  } else {
    for (char c : path) FUZZ_CHECK(static_cast<unsigned char>(c) <= 0x20 || c == '\\');
  }
  return 0;
}
