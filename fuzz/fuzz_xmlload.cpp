// Loading arbitrary bytes as an XML file or a "PXML" container: every failure
// is one of the library's exceptions, leaves no root and no scratch file, and
// whatever loads can be saved and loaded again.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "lib/core/LibFile.h"
#include "lib/xml/UnitXMLTag.h"
#include "platform/win/Windows.h"

namespace {

struct Sandbox {
  std::string native;
  std::string win;
  Sandbox() {
    char pattern[] = "/tmp/kzfuzz-xml-XXXXXX";
    native = mkdtemp(pattern);
    std::filesystem::create_directory(native + "/Temp");
    win = *win::WindowsPath(native + "/");
    win::testing::SetModuleFileName(win + "fuzz");
    area = native + "/Temp/kz-" + std::to_string(geteuid());
    FUZZ_CHECK(WorkFolder() == *win::WindowsPath(area + "/"));
  }
  std::string area;
  bool ScratchLeft() const { return !std::filesystem::is_empty(area); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static Sandbox box;
  {
    std::ofstream out(box.native + "/in.xml", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  TXMLTag tag;
  bool loaded = false;
  try {
    tag.LoadFromFile(box.win + "in.xml");
    loaded = true;
  } catch (const Exception&) {
    FUZZ_CHECK(!tag.Root());
  }
  FUZZ_CHECK(!box.ScratchLeft());
  if (!loaded) return 0;

  bool saved = false;
  try {
    tag.SaveToFile(box.win + "out.id");
    saved = true;
  } catch (const Exception&) {  // a name that Shift_JIS cannot write, for one
  }
  FUZZ_CHECK(!box.ScratchLeft());
  if (!saved) return 0;
  TXMLTag back;
  back.LoadFromFile(box.win + "out.id");
  FUZZ_CHECK(static_cast<bool>(back.Root()) == static_cast<bool>(tag.Root()));
  return 0;
}
