// Loading arbitrary bytes as an XML file or a "PXML" container: every failure
// is one of the library's exceptions, leaves no root and no scratch file, and
// whatever loads can be saved and loaded again. Under tight limits, nothing
// that passes them holds more elements or deeper ones than they allow.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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

// Elements and the deepest nesting under node.
void Census(TXMLNode node, int depth, std::int64_t& elements, int& deepest) {
  for (TXMLNode c = node.FirstChild(); c; c = c.NextSibling()) {
    if (c.Type() != xmlkit::NodeType::Element) continue;
    ++elements;
    deepest = std::max(deepest, depth + 1);
    Census(c, depth + 1, elements, deepest);
  }
}

void CheckTightLimits(const std::uint8_t* data, size_t size) {
  xmlkit::Limits tight;
  tight.maxTextSize = 4096;
  tight.maxNodes = 40;
  tight.maxDepth = 6;
  tight.maxAttributes = 3;
  TXMLTag tag;
  tag.SetLimits(tight);
  try {
    tag.LoadFromXMLText(std::string_view(reinterpret_cast<const char*>(data), size), "in.xml");
  } catch (const Exception&) {
    return;
  }
  std::int64_t elements = 0;
  int deepest = 0;
  Census(tag.Document().AsNode(), 0, elements, deepest);
  FUZZ_CHECK(elements <= tight.maxNodes);
  FUZZ_CHECK(deepest <= tight.maxDepth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static Sandbox box;
  CheckTightLimits(data, size);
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
