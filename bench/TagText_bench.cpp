// Reading and writing tag text, in three shapes of input that must all read in
// linear time:
// - rows: value lines under one block, closed by a row-type keyword, so that
//   every row moves its values out of the block and the next row finds no
//   element of that name;
// - a detail record that has received a moved "%dsp" and then takes many
//   distinct fields;
// - a row reopened with "%line" that then takes many distinct values.
// The last two run at 20,000 and 200,000 lines: the second time should be
// about ten times the first.
//
// And turning a large sheet's XML into tag text, as kzxml totext does: every
// cell is an element of its own name (cell_R-C), beside the same number of
// cells of one name, and beside bare libxml2 parsing the same files.
//
// And reading tag text beside libxml2 parsing the same document as XML, in
// pairs: a sheet and a detail record.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/Paired.h"

#include "lib/xml/UnitXMLTag.h"
#include "platform/win/Windows.h"

namespace {

std::string Rows(int lines) {
  const std::string keyword = *win::Utf8ToCp932("計算書");
  std::string text = "%seko=S\r\n";
  for (int i = 0; i < lines / 4; ++i) {
    text += "%nam=item" + std::to_string(i) + "\r\n";
    text += "%qty=" + std::to_string(i % 97) + "\r\n";
    text += "%par=" + std::to_string(i) + "\r\n";
    text += "%typ=" + keyword + "\r\n";
  }
  return text + "/%seko\r\n";
}

std::string DetailRecord(int lines) {
  std::string text = "%blmtmeisai\r\n%mtlvl=1\r\n%dsp\r\nshown\r\n/%dsp\r\n";
  for (int i = 0; i < lines; ++i) text += "%mtf" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  return text + "/%blmtmeisai\r\n";
}

std::string ReopenedRow(int lines) {
  std::string text = "%seko=S\r\n%nam=a\r\n%txt\r\nrow\r\n/%txt\r\n%line\r\n";
  for (int i = 0; i < lines; ++i) text += "%v" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  return text + "/%line\r\n/%seko\r\n";
}

void ReadShape(benchmark::State& state, std::string (*shape)(int)) {
  const std::string text = shape(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TXMLTag tag;
    tag.LoadFromText(text);
    benchmark::DoNotOptimize(tag.Root());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_ReadDetailRecord(benchmark::State& state) { ReadShape(state, DetailRecord); }
void BM_ReadReopenedRow(benchmark::State& state) { ReadShape(state, ReopenedRow); }

// A sheet of cells in rows of 20.
std::string SheetXml(int cells, bool distinct) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<ROOT><sheet><sheetdata>";
  for (int i = 0; i < cells; ++i) {
    const std::string name =
        distinct ? "cell_" + std::to_string(i / 20 + 1) + "-" + std::to_string(i % 20 + 1) : "cell";
    xml += "<" + name + ">" + std::to_string(i) + "</" + name + ">";
  }
  return xml + "</sheetdata></sheet></ROOT>\r\n";
}

// The sheet written as XML into a file of its own.
class SheetFile {
 public:
  SheetFile(int cells, bool distinct) {
    const std::string xml = SheetXml(cells, distinct);
    char pattern[] = "/tmp/kzbench-sheet-XXXXXX";
    const int fd = mkstemp(pattern);
    native_ = pattern;
    FILE* f = fdopen(fd, "wb");
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
    win_ = *win::WindowsPath(native_);
  }
  ~SheetFile() { std::remove(native_.c_str()); }
  const std::string& Native() const { return native_; }
  const std::string& Win() const { return win_; }

 private:
  std::string native_, win_;
};

void BM_SheetToText(benchmark::State& state) {
  const SheetFile sheet(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    TXMLTag tag;
    tag.LoadFromFile(sheet.Win());
    benchmark::DoNotOptimize(tag.SaveToText());
  }
}

// The file is read and parsed in memory: the kit's deny-all entity loader
// would refuse xmlReadFile.
void BM_SheetParseBare(benchmark::State& state) {
  const SheetFile sheet(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    std::string xml;
    if (FILE* in = std::fopen(sheet.Native().c_str(), "rb")) {
      char buffer[65536];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) xml.append(buffer, n);
      std::fclose(in);
    }
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "sheet.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) {
      state.SkipWithError("libxml2 could not parse the sheet");
      return;
    }
    xmlFreeDoc(doc);
  }
}

void BM_ReadTagText(benchmark::State& state) { ReadShape(state, Rows); }

std::string SheetText(int cells) {
  TXMLTag tag;
  tag.LoadFromXMLText(SheetXml(cells, true), "sheet.xml");
  return tag.SaveToText();
}

// Each iteration builds one document from its tag text, then from the XML
// the kit writes for it, both freed again, so that both see the same machine.
// The time is the tag text's; text_MBps and xml_MBps are the medians of each
// over its own bytes, ratio the median of the two times' ratios pair by pair.
void BesideXml(benchmark::State& state, const std::string& text) {
  std::string xml;
  {
    TXMLTag tag;
    tag.LoadFromText(text);
    TStringStream out;
    xmlkit::Serializer(tag.DomImplementation()).Write(tag.Document(), out, "Shift_JIS");
    xml = out.DataString();
  }
  std::vector<double> textMs, xmlMs, ratios;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    {
      TXMLTag tag;
      tag.LoadFromText(text);
      benchmark::DoNotOptimize(tag.Root());
    }
    const auto t1 = std::chrono::steady_clock::now();
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "same.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) {
      state.SkipWithError("libxml2 could not parse the document");
      return;
    }
    xmlFreeDoc(doc);
    const auto t2 = std::chrono::steady_clock::now();
    const double t = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double x = std::chrono::duration<double, std::milli>(t2 - t1).count();
    textMs.push_back(t);
    xmlMs.push_back(x);
    ratios.push_back(t / x);
    state.SetIterationTime(t / 1000);
  }
  const double medianText = kzbench::Median(textMs), medianXml = kzbench::Median(xmlMs);
  state.counters["text_ms"] = medianText;
  state.counters["xml_ms"] = medianXml;
  state.counters["ratio"] = kzbench::Median(ratios);
  state.counters["text_MBps"] = static_cast<double>(text.size()) / 1e3 / medianText;
  state.counters["xml_MBps"] = static_cast<double>(xml.size()) / 1e3 / medianXml;
}

void BM_SheetTextBesideXml(benchmark::State& state) { BesideXml(state, SheetText(static_cast<int>(state.range(0)))); }
void BM_DetailRecordBesideXml(benchmark::State& state) {
  BesideXml(state, DetailRecord(static_cast<int>(state.range(0))));
}

void BM_WriteTagText(benchmark::State& state) {
  TXMLTag tag;
  tag.LoadFromText(Rows(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tag.SaveToText());
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_ReadTagText)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_WriteTagText)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK(BM_ReadDetailRecord)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadReopenedRow)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
// Arguments: cells, and whether each has a name of its own.
BENCHMARK(BM_SheetToText)->ArgsProduct({{20000, 200000}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetParseBare)->ArgsProduct({{20000, 200000}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetTextBesideXml)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DetailRecordBesideXml)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
