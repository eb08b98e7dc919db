/*
 * Decides which code page a table's stored text is in and converts text from that page.
 * ChooseCodePage takes its evidence in a fixed order and tests pages with Decodes, which runs a
 * sample of the texts through a CodePageConverter to UTF-8. Names given by a caller and names
 * given by the detector are turned into numbers by separate routines, because some names map
 * differently in the two. CodePageConverter handles Roman-8 with the table held here and hands
 * other pages to win::Converter under the name that ConverterName finds.
 */
#include "platform/bde/CodePageChoice.h"

#include <uchardet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/win/Converter.h"
#include "platform/win/Utf8.h"

namespace bde {
namespace {

// Folds ASCII letters only, whatever the locale; bytes from 0x80 up pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The whole of s must be decimal digits that fit an unsigned: "866" gives 866, while "", "-1",
// "866x" and an overflowing number give nothing.
std::optional<unsigned> Number(std::string_view s) {
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// HP Roman-8, 0xA0 to 0xFE (0xFF is no character; below 0xA0 it is ASCII and
// the C1 controls).
constexpr char16_t kRoman8High[] = {
    0x00a0, 0x00c0, 0x00c2, 0x00c8, 0x00ca, 0x00cb, 0x00ce, 0x00cf, 0x00b4, 0x02cb, 0x02c6, 0x00a8, 0x02dc, 0x00d9,
    0x00db, 0x20a4, 0x00af, 0x00dd, 0x00fd, 0x00b0, 0x00c7, 0x00e7, 0x00d1, 0x00f1, 0x00a1, 0x00bf, 0x00a4, 0x00a3,
    0x00a5, 0x00a7, 0x0192, 0x00a2, 0x00e2, 0x00ea, 0x00f4, 0x00fb, 0x00e1, 0x00e9, 0x00f3, 0x00fa, 0x00e0, 0x00e8,
    0x00f2, 0x00f9, 0x00e4, 0x00eb, 0x00f6, 0x00fc, 0x00c5, 0x00ee, 0x00d8, 0x00c6, 0x00e5, 0x00ed, 0x00f8, 0x00e6,
    0x00c4, 0x00ec, 0x00d6, 0x00dc, 0x00c9, 0x00ef, 0x00df, 0x00d4, 0x00c1, 0x00c3, 0x00e3, 0x00d0, 0x00f0, 0x00cd,
    0x00cc, 0x00d3, 0x00d2, 0x00d5, 0x00f5, 0x0160, 0x0161, 0x00da, 0x0178, 0x00ff, 0x00de, 0x00fe, 0x00b7, 0x00b5,
    0x00b6, 0x00be, 0x2014, 0x00bc, 0x00bd, 0x00aa, 0x00ba, 0x00ab, 0x25a0, 0x00bb, 0x00b1};
// Ties the table to the indexing b - 0xA0: 95 entries serve 0xA0 to 0xFE, and 0xFF has to be
// turned away before any lookup.
static_assert(std::size(kRoman8High) == 0xFF - 0xA0);

// Roman-8 to UTF-8; empty at 0xFF, *failedAt its offset.
std::optional<std::string> Roman8ToUtf8(std::string_view in, std::size_t* failedAt) {
  std::string out;
  out.reserve(in.size() * 2);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    // The 0 for 0xFF only keeps the lookup within the table; the test below returns before it
    // could be appended.
    const unsigned cp = b < 0xA0 ? b : b == 0xFF ? 0 : kRoman8High[b - 0xA0];
    if (b == 0xFF) {
      if (failedAt) *failedAt = i;
      return std::nullopt;
    }
    win::AppendUtf8(out, cp);
  }
  return out;
}

// Bytes that one Roman-8 byte takes up in Roman8ToUtf8's output. Convert adds these lengths up to
// find its way back to an input offset, so they must agree with what AppendUtf8 writes. 0x41 takes
// one, 0xA1 (U+00C0) two and 0xF6 (U+2014) three. 0xFF is outside the table and must not be
// passed.
std::size_t Utf8Length(unsigned char roman8) {
  if (roman8 < 0x80) return 1;
  if (roman8 < 0xA0) return 2;
  return kRoman8High[roman8 - 0xA0] < 0x800 ? 2 : 3;
}

// What the detector's names stand for; 0 for none we use (ASCII, the
// ISO-2022 forms, UTF-16).
std::uint16_t DetectedCodePage(std::string_view name) {
  const std::string n = Lower(name);
  // clang-format off
  static constexpr std::pair<std::string_view, std::uint16_t> kNamed[] = {
      {"iso-8859-1", 1252}, {"shift_jis", 932},  {"euc-jp", 20932},          {"gb18030", 936},
      {"big5", 950},        {"euc-kr", 949},     {"uhc", 949},              {"utf-8", kUtf8CodePage},
      {"koi8-r", 20866},    {"koi8-u", 21866},   {"mac-cyrillic", 10007},   {"mac-centraleurope", 10029},
      {"tis-620", 874},     {"iso-8859-11", 874}};
  // clang-format on
  for (const auto& [named, page] : kNamed)
    if (n == named) return page;
  // Reached only after the exact names, which must come first: "iso-8859-1" is taken as 1252
  // above, where this rule would give 28591. For the rest the number is added to the base, so
  // "windows-1251" gives 1251 and "iso-8859-5" gives 28590 + 5 = 28595.
  for (const auto& [prefix, base] :
       {std::pair<std::string_view, unsigned>{"windows-", 0}, {"ibm", 0}, {"cp", 0}, {"iso-8859-", 28590}}) {
    if (!StartsWith(n, prefix)) continue;
    const auto v = Number(std::string_view(n).substr(prefix.size()));
    if (v && *v > 0 && base + *v <= 0xFFFF) return static_cast<std::uint16_t>(base + *v);
  }
  return 0;
}

// The detector's answer for the texts, from their first kDetectLimit bytes:
// it takes about 0.13 ms a kilobyte and is sure long before 64 KB.
constexpr std::size_t kDetectLimit = 16 * 1024;

std::uint16_t Detect(const std::vector<std::string>& texts) {
  const uchardet_t ud = uchardet_new();
  if (ud == nullptr) return 0;
  std::size_t fed = 0;
  for (const std::string& t : texts) {
    // fed never exceeds kDetectLimit, so the subtraction cannot wrap. The line feeds added between
    // values are not counted.
    const std::size_t n = std::min(t.size(), kDetectLimit - fed);
    if (n == 0) break;
    // Values are fed apart, as lines, so that no character seems to span two.
    if (uchardet_handle_data(ud, t.data(), n) != 0 || uchardet_handle_data(ud, "\n", 1) != 0) break;
    fed += n;
  }
  uchardet_data_end(ud);
  const char* name = uchardet_get_charset(ud);
  // The name belongs to the detector, so it has to be mapped to a number before uchardet_delete.
  const std::uint16_t page = name ? DetectedCodePage(name) : 0;
  uchardet_delete(ud);
  return page;
}

// clang-format off
enum class Script { kOther, kLatin, kCyrillic, kGreek, kHebrew, kArabic, kThai, kJapanese, kChinese, kKorean, kUnicode };

// Groups pages so that ChooseCodePage can tell a different script from a mere variant: 866 and
// 1251 are both Cyrillic and raise no flag against each other. Pages not listed, 0 among them,
// give kOther, which as a detected page never raises one.
Script ScriptOf(std::uint16_t page) {
  switch (page) {
    case 855: case 866: case 1251: case 10007: case 20866: case 21866: case 28595: return Script::kCyrillic;
    case 737: case 869: case 1253: case 28597: return Script::kGreek;
    case 862: case 1255: case 28598: return Script::kHebrew;
    case 720: case 864: case 1256: case 28596: return Script::kArabic;
    case 874: return Script::kThai;
    case 932: case 20932: return Script::kJapanese;
    case 936: case 950: return Script::kChinese;
    case 949: return Script::kKorean;
    case kUtf8CodePage: return Script::kUnicode;
    case 437: case 850: case 852: case 857: case 858: case 860: case 861: case 863: case 865: case kRoman8:
    case 1250: case 1252: case 1254: case 1257: case 1258: case 10000: case 10029: return Script::kLatin;
    default:
      return page > 28590 && page <= 28606 ? Script::kLatin : Script::kOther;
  }
}
// clang-format on

// C1 controls (U+0080 to U+009F) are no text: where a code page gives them
// (ISO 8859, Roman-8, or Windows for the bytes that 1252 leaves undefined),
// the text is in another one.
bool HasC1Control(std::string_view utf8) {
  for (std::size_t i = 0; i + 1 < utf8.size(); ++i)
    if (static_cast<unsigned char>(utf8[i]) == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) return true;
  return false;
}

// True when the sampled text converts to UTF-8 without a refusal and without C1 controls. With no
// texts it comes down to whether the page has a converter at all, so an empty table accepts any
// page that the system knows.
bool Decodes(std::uint16_t page, const std::vector<std::string>& texts) {
  CodePageConverter converter("UTF-8", page);
  if (!converter.Valid()) return false;
  std::size_t seen = 0;
  for (const std::string& t : texts) {
    if (seen >= kSampleLimit) break;
    // The limit is shared by all texts: with 65000 bytes seen, the next text gives at most 536,
    // and if it is longer than that only the first 532 are converted. A text of four bytes or
    // fewer left by the cut is converted as empty and so passes.
    const std::string_view v = std::string_view(t).substr(0, kSampleLimit - seen);
    // A value cut at the limit may end inside a character; the last four bytes then prove nothing.
    const std::string_view whole = v.size() < t.size() ? v.substr(0, v.size() > 4 ? v.size() - 4 : 0) : v;
    const auto utf8 = converter.Convert(whole);
    if (!utf8 || HasC1Control(*utf8)) return false;
    seen += v.size();
  }
  return true;
}

}  // namespace

// Exact names are tried first, then a number with at most one prefix removed. Plain numbers reach
// the special pages too: "1051" is kRoman8 and "65001" is kUtf8CodePage.
std::optional<std::uint16_t> ParseCodePage(std::string_view name) {
  const std::string n = Lower(name);
  if (n == "roman8" || n == "roman-8" || n == "hp-roman8" || n == "hproman8" || n == "r8") return kRoman8;
  if (n == "utf-8" || n == "utf8") return kUtf8CodePage;
  static constexpr std::pair<std::string_view, std::uint16_t> kNamed[] = {
      {"shift_jis", 932}, {"sjis", 932}, {"gbk", 936}, {"big5", 950}, {"koi8-r", 20866}, {"koi8-u", 21866}};
  for (const auto& [named, page] : kNamed)
    if (n == named) return page;
  std::string_view digits = n;
  unsigned base = 0;
  for (const std::string_view prefix : {"windows-", "cp", "ibm"})
    if (StartsWith(digits, prefix)) {
      digits.remove_prefix(prefix.size());
      break;
    }
  if (StartsWith(n, "iso-8859-")) {
    digits = std::string_view(n).substr(9);
    base = 28590;
  }
  const auto v = Number(digits);
  // The limit is lowered by base so that the sum fits 16 bits, and ISO 8859 parts stop at 16:
  // "iso-8859-5" gives 28595, "iso-8859-17" nothing.
  if (!v || *v == 0 || *v > 0xFFFF - base || (base != 0 && *v > 16)) return std::nullopt;
  return static_cast<std::uint16_t>(base + *v);
}

// Except for "0", ParseCodePage reads each of these names back to the same number.
std::string CodePageName(std::uint16_t codePage) {
  if (codePage == kRoman8) return "Roman-8";
  if (codePage == kUtf8CodePage) return "UTF-8";
  return std::to_string(codePage);
}

const char* CodePageReasonName(CodePageReason reason) {
  switch (reason) {
    case CodePageReason::kHeader: return "header";
    case CodePageReason::kHint: return "hint";
    case CodePageReason::kDetected: return "detected";
    case CodePageReason::kOption: return "option";
    case CodePageReason::kDefault: return "default";
  }
  return "default";
}

bool AddCodePageOption(OpenOptions& options, std::string_view value) {
  // The last "=" splits the value, so a table name may hold one itself: "A=B=866" sets 866 for the
  // table "A=B". Both refusals come before the push_back, which keeps options unchanged on
  // failure.
  const std::size_t eq = value.rfind('=');
  const auto page = ParseCodePage(eq == std::string_view::npos ? value : value.substr(eq + 1));
  if (!page) return false;
  if (eq == std::string_view::npos) {
    options.codePage = *page;
    return true;
  }
  if (eq == 0) return false;
  options.tableCodePages.push_back({std::string(value.substr(0, eq)), *page});
  return true;
}

int OptionCodePage(const OpenOptions& options, std::string_view file) {
  // The table's name as SQL gives it: the file name, without a .DB extension.
  const auto baseName = [](std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    std::string n = Lower(path);
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0) n.resize(n.size() - 3);
    return n;
  };
  const std::string table = baseName(file);
  // Searched from the back, so that of two entries for one table the later one wins.
  for (auto it = options.tableCodePages.rbegin(); it != options.tableCodePages.rend(); ++it)
    if (baseName(it->table) == table) return it->codePage;
  return options.codePage;
}

std::vector<std::uint16_t> HintedCodePages(std::uint8_t collation, std::string_view sortOrderName) {
  // clang-format off
  static constexpr struct {
    std::uint8_t collation;
    std::string_view name;
    // In likelier-first order; a 0 fills the place of a missing second page and is skipped by add.
    std::uint16_t pages[2];
  } kDrivers[] = {
      {0x00, "ascii", {850, 437}},  {0xB7, "intl", {437, 0}},      {0x54, "intl850", {850, 0}},
      {0xC0, "cyrr", {866, 0}},     {0x11, "ansii850", {1252, 0}}, {0x62, "ansiintl", {1252, 0}},
      {0x4C, "dbwinus0", {1252, 0}}, {0x40, "dbwinwe0", {1252, 0}}, {0x0A, "japan", {932, 0}},
      {0x03, "china", {936, 0}},    {0x14, "blrom800", {kRoman8, 0}}};
  // clang-format on
  std::vector<std::uint16_t> out;
  const auto add = [&](const std::uint16_t(&pages)[2]) {
    for (const std::uint16_t p : pages)
      if (p != 0 && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  // Name matches go in before collation matches, and add drops repeats. "ascii" with collation
  // 0xC0 gives 850, 437, 866; "ascii" with 0x00 gives just 850, 437.
  const std::string name = Lower(sortOrderName);
  // This name has no collation byte paired with it, so it is handled outside the table.
  if (name == "ancyrr") out.push_back(1251);
  for (const auto& d : kDrivers)
    if (!name.empty() && d.name == name) add(d.pages);
  for (const auto& d : kDrivers)
    if (d.collation == collation) add(d.pages);
  return out;
}

// The detector misreads a few words ("àèìòù" in 1252 as Hebrew, "ÀÈÌÒÙ" in
// 850 as Cyrillic): it says "another script" clearly only from this many
// bytes of text that is not ASCII.
constexpr std::size_t kFlagEvidence = 32;

// Detection runs first even when an option or the header settles the page, because done compares
// the result with it on every path.
CodePageChoice ChooseCodePage(const CodePageEvidence& e) {
  const std::uint16_t detected = Detect(e.texts);
  std::size_t evidence = 0;
  for (const std::string& t : e.texts)
    for (const char c : t) evidence += static_cast<unsigned char>(c) >= 0x80;
  CodePageChoice choice;
  // Fills in the choice for whichever page won. looksLike is set only when the detector names a
  // known script other than the winner's, at least kFlagEvidence bytes are not ASCII, and the
  // texts decode in the detected page. The costly Decodes comes last, so it runs only once the
  // cheap tests have passed.
  const auto done = [&](std::uint16_t page, CodePageReason reason, bool decodes) {
    choice.codePage = page;
    choice.reason = reason;
    choice.decodes = decodes;
    if (detected != 0 && detected != page && evidence >= kFlagEvidence && ScriptOf(detected) != Script::kOther &&
        ScriptOf(detected) != ScriptOf(page) && Decodes(detected, e.texts))
      choice.looksLike = detected;
    return choice;
  };
  // An option is final: a page that does not decode is still chosen, with decodes false. Page 0
  // counts as decoding without a test.
  if (e.option >= 0) {
    const auto page = static_cast<std::uint16_t>(e.option);
    return done(page, CodePageReason::kOption, page == 0 || Decodes(page, e.texts));
  }
  if (e.headerCodePage != 0 && Decodes(e.headerCodePage, e.texts))
    return done(e.headerCodePage, CodePageReason::kHeader, true);
  std::vector<std::uint16_t> candidates;
  // 0xFF matches no driver entry. 0 could not stand for "no collation", since it is the "ascii"
  // driver's own byte.
  const std::vector<std::uint16_t> hinted = HintedCodePages(e.hasCollation ? e.collation : 0xFF, e.sortOrderName);
  for (const std::uint16_t page : hinted)
    if (page != e.headerCodePage && Decodes(page, e.texts)) candidates.push_back(page);
  if (!candidates.empty()) {
    // The detector chooses only where the hints leave a choice.
    if (candidates.size() > 1 && std::find(candidates.begin(), candidates.end(), detected) != candidates.end())
      return done(detected, CodePageReason::kDetected, true);
    // The first candidate is the likelier one. It also wins when the detector names a page that is
    // not among the candidates: with 850 and 437 left and 1252 detected, 850 is taken.
    return done(candidates.front(), CodePageReason::kHint, true);
  }
  if (detected != 0 && Decodes(detected, e.texts)) return done(detected, CodePageReason::kDetected, true);
  // Nothing else decoded, so the header's page is kept and reported as not decoding, ahead of the
  // default.
  if (e.headerCodePage != 0) return done(e.headerCodePage, CodePageReason::kHeader, false);
  return done(932, CodePageReason::kDefault, Decodes(932, e.texts));
}

// Tries each spelling by opening a converter with it and returns the first that opens. That can
// cost several opens per call, so a CodePageConverter is better kept than made anew for each
// value.
std::optional<std::string> ConverterName(unsigned codePage) {
  if (codePage == 932) return std::string("CP932");
  if (codePage == kUtf8CodePage) return std::string("UTF-8");
  if (codePage == kRoman8) return std::nullopt;
  for (const char* form : {"CP%u", "IBM%u", "WINDOWS-%u"}) {
    char name[32];
    std::snprintf(name, sizeof name, form, codePage);
    if (win::Converter("UTF-8", name).Valid()) return std::string(name);
  }
  return std::nullopt;
}

// Three working states: roman8 with toUtf8 needs no converter; roman8 alone converts by table to
// UTF-8 and then by converter; otherwise the converter does it all. With roman8 false and no
// converter, the page is unknown and Valid is false.
struct CodePageConverter::Rep {
  bool roman8 = false;
  bool toUtf8 = false;
  std::optional<win::Converter> converter;  // from the code page, or from UTF-8 after Roman-8
};

CodePageConverter::CodePageConverter(std::string_view to, std::uint16_t codePage) : rep_(std::make_unique<Rep>()) {
  if (codePage == kRoman8) {
    rep_->roman8 = true;
    rep_->toUtf8 = Lower(to) == "utf-8";
    if (!rep_->toUtf8) rep_->converter.emplace(to, "UTF-8");
    return;
  }
  if (const auto name = ConverterName(codePage)) rep_->converter.emplace(to, *name);
}

// Defined here because the header only declares Rep, and unique_ptr needs the full type to delete
// it. A moved-from object has a null rep_, which Valid and Convert would dereference, so it may
// only be assigned to or destroyed.
CodePageConverter::~CodePageConverter() = default;
CodePageConverter::CodePageConverter(CodePageConverter&&) noexcept = default;
CodePageConverter& CodePageConverter::operator=(CodePageConverter&&) noexcept = default;

bool CodePageConverter::Valid() const {
  return rep_->roman8 ? rep_->toUtf8 || rep_->converter->Valid() : rep_->converter && rep_->converter->Valid();
}

std::optional<std::string> CodePageConverter::Convert(std::string_view in, std::size_t* failedAt) {
  // Set before the Valid test, so a converter that could not be opened reports offset 0.
  if (failedAt) *failedAt = 0;
  if (!Valid()) return std::nullopt;
  if (!rep_->roman8) return rep_->converter->Convert(in, failedAt);
  auto utf8 = Roman8ToUtf8(in, failedAt);
  if (!utf8 || rep_->toUtf8) return utf8;
  std::size_t failedUtf8 = 0;
  auto out = rep_->converter->Convert(*utf8, &failedUtf8);
  if (!out && failedAt) {
    // Back from the UTF-8 offset to the Roman-8 byte it came from.
    std::size_t at = 0, i = 0;
    // Steps over each input byte whose UTF-8 form ends at or before the failure. For 0x41 0xA1
    // 0xF6 the characters start at UTF-8 offsets 0, 1 and 3, so a failure at 3, or inside that
    // character at 4, gives input offset 2.
    while (i < in.size() && at + Utf8Length(static_cast<unsigned char>(in[i])) <= failedUtf8)
      at += Utf8Length(static_cast<unsigned char>(in[i++]));
    *failedAt = i;
  }
  return out;
}

}  // namespace bde
