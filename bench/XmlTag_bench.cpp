// Saving and loading a document of about 10 MB of small elements through
// TXMLTag, beside bare libxml2 and zlib doing the same work on the same
// document: serialize to Shift_JIS and deflate into a file; inflate a file
// and parse it. TXMLTag's load checks the text against its limits and
// inflates it in memory, or through a scratch file (_ScratchFile).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/xml/UnitXMLTag.h"
#include "platform/win/Windows.h"

namespace {

constexpr int kItems = 200000;

struct Fixture {
  std::string native;  // a scratch folder
  std::string win;
  TXMLTag tag;

  Fixture() {
    char pattern[] = "/tmp/kzbench-XXXXXX";
    native = mkdtemp(pattern);
    std::filesystem::create_directory(native + "/Temp");
    win = *win::WindowsPath(native + "/");
    win::testing::SetModuleFileName(win + "bench");
    tag.NewDocument();
    const std::string name = *win::Utf8ToCp932("見積名称");
    TXMLNode root = tag.Root();
    for (int i = 0; i < kItems; ++i) {
      TXMLNode item = tag.AddNode(root, nullptr, "ITEM");
      tag.AddString(item, name + std::to_string(i), "NAME");
      tag.AddString(item, std::to_string(i * 7), "NUM");
    }
    tag.SaveToFile(win + "doc.id");
  }
  ~Fixture() { std::filesystem::remove_all(native); }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

int WriteToZlib(void* context, const char* data, int length) {
  auto* z = static_cast<z_stream*>(context);
  auto* out = static_cast<FILE*>(z->opaque);
  unsigned char buffer[65536];
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z->avail_in = static_cast<uInt>(length);
  do {
    z->next_out = buffer;
    z->avail_out = sizeof buffer;
    deflate(z, Z_NO_FLUSH);
    std::fwrite(buffer, 1, sizeof buffer - z->avail_out, out);
  } while (z->avail_out == 0);
  return length;
}

void BareSave(xmlDocPtr doc, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  z.opaque = out;
  std::fwrite("PXML\0\0\0\0\0\0\0\0\0\0\0\0", 1, 16, out);
  xmlSaveCtxtPtr save = xmlSaveToIO(WriteToZlib, nullptr, &z, "Shift_JIS", 0);
  xmlSaveDoc(save, doc);
  xmlSaveClose(save);
  unsigned char buffer[65536];
  int rc;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = deflate(&z, Z_FINISH);
    std::fwrite(buffer, 1, sizeof buffer - z.avail_out, out);
  } while (rc != Z_STREAM_END);
  deflateEnd(&z);
  std::fclose(out);
}

void BareLoad(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  std::fseek(in, 16, SEEK_SET);
  z_stream z{};
  inflateInit(&z);
  std::string text;
  unsigned char input[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.avail_in = static_cast<uInt>(std::fread(input, 1, sizeof input, in));
    if (z.avail_in == 0) break;
    z.next_in = input;
    do {
      const size_t used = text.size();
      text.resize(used + 262144);
      z.next_out = reinterpret_cast<Bytef*>(text.data() + used);
      z.avail_out = 262144;
      rc = inflate(&z, Z_NO_FLUSH);
      text.resize(used + 262144 - z.avail_out);
    } while (z.avail_out == 0 && rc == Z_OK);
  }
  inflateEnd(&z);
  std::fclose(in);
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr, XML_PARSE_NONET);
  benchmark::DoNotOptimize(doc);
  xmlFreeDoc(doc);
}

void BM_Save_TXMLTag(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) f.tag.SaveToFile(f.win + "ours.id");
}

void BM_Save_Bare(benchmark::State& state) {
  Fixture& f = Shared();
  auto* doc = static_cast<xmlDocPtr>(f.tag.Document().Handle());
  for (auto _ : state) BareSave(doc, f.native + "/bare.id");
}

void BM_Load_TXMLTag(benchmark::State& state) {
  Fixture& f = Shared();
  TXMLTag tag;
  for (auto _ : state) tag.LoadFromFile(f.win + "doc.id");
}

// The text through a scratch file in the work folder, as larger containers go.
void BM_Load_TXMLTag_ScratchFile(benchmark::State& state) {
  Fixture& f = Shared();
  TXMLTag tag;
  tag.SetMemoryTextSize(0);
  for (auto _ : state) tag.LoadFromFile(f.win + "doc.id");
}

void BM_Load_Bare(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) BareLoad(f.native + "/doc.id");
}

long StatusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, std::strlen(field)) == 0) kib = std::atol(line + std::strlen(field));
  if (f != nullptr) std::fclose(f);
  return kib;
}

// How far one load raises the resident size above where it started, in MiB,
// measured in a child so that each load starts from the same state.
template <typename Load>
double PeakOfLoad(Load load) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* reset = std::fopen("/proc/self/clear_refs", "w");  // "5" resets the high-water mark
    if (reset != nullptr) {
      std::fputs("5", reset);
      std::fclose(reset);
    }
    const long before = StatusKiB("VmRSS:");
    load();
    const double grown = static_cast<double>(StatusKiB("VmHWM:") - before) / 1024.0;
    if (write(fds[1], &grown, sizeof grown) != sizeof grown) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double grown = -1;
  if (read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return grown;
}

void BM_LoadPeakMiB(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    state.counters["ours_MiB"] = PeakOfLoad([&] {
      TXMLTag tag;
      tag.LoadFromFile(f.win + "doc.id");
    });
    state.counters["bare_MiB"] = PeakOfLoad([&] { BareLoad(f.native + "/doc.id"); });
    state.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(f.native + "/doc.id")) / (1024.0 * 1024.0);
  }
}

}  // namespace

BENCHMARK(BM_Save_TXMLTag)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Save_Bare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_TXMLTag)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_TXMLTag_ScratchFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_Bare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPeakMiB)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
