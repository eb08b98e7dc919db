// The XML kit's encodings, and libxml2's start. Documents are read and written in a fixed list of encodings, each
// through one table on every system (doc/xml_documents.md): libxml2's own converters for UTF-8, UTF-16 and ISO-8859-1,
// and ours for the rest, since the Windows build of libxml2 has no iconv, and glibc's tables and the system's code
// pages disagree in places. Any other name is refused on both systems alike.
//
// Our handlers follow libxml2's contract: *inlen and *outlen come back as the
// bytes taken and given; -2 stops at a character that does not convert
// (libxml2 reports it, or writes it as a character reference on output), -3
// asks to be called again.
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/Utf8.h"
#include "platform/win/Windows.h"
#include "platform/xml/XmlKitParts.h"

namespace xmlkit::detail {
namespace {

xmlParserInputPtr DenyExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }
void Silent(void*, const char*, ...) {}

struct ListedEncoding {
  const char* handler;  // the name of the converter libxml2 finds
  const char* names;    // the names a document may use, separated by spaces
};
constexpr ListedEncoding kEncodings[] = {
    {"UTF-8", "UTF-8 UTF8"},
    {"UTF-16", "UTF-16 UTF16 UTF-16LE UTF-16BE"},
    {"ISO-8859-1", "ISO-8859-1 ISO_8859-1 LATIN1"},
    {"CP932", "SHIFT_JIS SJIS MS_KANJI CSSHIFTJIS X-SJIS WINDOWS-31J CP932 MS932"},
    {"EUC-JP", "EUC-JP EUCJP X-EUC-JP"},
    {"WINDOWS-1252", "WINDOWS-1252 CP1252"},
    // libxml2 has a table of its own where it lacks iconv (Windows): ours
    // goes by another name, so that it decides on both systems.
    {"KZ-ISO-8859-2", "ISO-8859-2 ISO_8859-2 LATIN2"},
};

template <typename Each>
void ForEachName(const ListedEncoding& e, Each each) {
  for (std::string_view rest = e.names; !rest.empty();) {
    const size_t space = rest.find(' ');
    each(std::string(rest.substr(0, space)));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
}

size_t Cp932CharLength(unsigned char lead) { return win::IsDBCSLeadByte(lead) ? 2 : 1; }
size_t SingleByte(unsigned char) { return 1; }

// EUC-JP is code page 932's JIS X 0208 rows in their EUC form, its half-width
// katakana behind 8E, and ASCII: EUC-JP and Shift_JIS text then read as the
// same characters, and what the system keeps converts both ways. JIS X 0212
// (behind 8F) has no code page 932 form and is refused.
size_t EucCharLength(unsigned char lead) { return lead == 0x8F ? 3 : lead >= 0x8E && lead != 0xFF ? 2 : 1; }

std::optional<std::string> EucToCp932(std::string_view euc) {
  std::string out;
  out.reserve(euc.size());
  for (size_t i = 0; i < euc.size(); ++i) {
    const auto b = static_cast<unsigned char>(euc[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    if (i + 1 >= euc.size()) return std::nullopt;
    const auto t = static_cast<unsigned char>(euc[++i]);
    if (b == 0x8E && t >= 0xA1 && t <= 0xDF) {
      out += static_cast<char>(t);
    } else if (b >= 0xA1 && b <= 0xFE && t >= 0xA1 && t <= 0xFE) {
      const int j1 = b - 0x80, j2 = t - 0x80;  // the JIS X 0208 bytes
      const int s1 = ((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0);
      const int s2 = j2 + ((j1 & 1) != 0 ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E);
      out += static_cast<char>(s1);
      out += static_cast<char>(s2);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> Cp932ToEuc(std::string_view cp932) {
  std::string out;
  out.reserve(cp932.size() * 2);
  for (size_t i = 0; i < cp932.size(); ++i) {
    const auto b = static_cast<unsigned char>(cp932[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else if (b >= 0xA1 && b <= 0xDF) {
      out += '\x8E';
      out += static_cast<char>(b);
    } else if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) && i + 1 < cp932.size()) {
      // Rows 1 to 94; the user-defined and IBM rows (F0 to FC) have no EUC form.
      int s2 = static_cast<unsigned char>(cp932[++i]);
      int j1 = (b - (b <= 0x9F ? 0x70 : 0xB0)) * 2;
      if (s2 < 0x9F) {
        --j1;
        s2 -= s2 >= 0x80 ? 0x20 : 0x1F;
      } else {
        s2 -= 0x7E;
      }
      out += static_cast<char>(j1 + 0x80);
      out += static_cast<char>(s2 + 0x80);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> EucToUtf8(std::string_view euc) {
  auto cp932 = EucToCp932(euc);
  return cp932 ? win::Cp932ToUtf8(*cp932) : std::nullopt;
}

std::optional<std::string> Utf8ToEuc(std::string_view utf8) {
  auto cp932 = win::Utf8ToCp932(utf8);
  return cp932 ? Cp932ToEuc(*cp932) : std::nullopt;
}

// Single-byte encodings whose bytes above 0x7F are all characters: ASCII,
// then a table of the 128 high bytes.
struct HighHalf {
  char16_t codes[128];
};

// windows-1252 as the system's code page 1252 has it: 0x80 to 0x9F hold the
// 27 characters and, for the five codes the standard leaves open (81, 8D, 8F,
// 90, 9D), the C1 controls of the same number; the rest is ISO-8859-1.
constexpr char16_t k1252C1[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
// ISO-8859-2 from 0xA0; below, the C1 controls.
constexpr char16_t kLatin2[96] = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD,
    0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165,
    0x017A, 0x02DD, 0x017E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9,
    0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A,
    0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

constexpr HighHalf Table1252() {
  HighHalf t{};
  for (int i = 0; i < 128; ++i) t.codes[i] = i < 32 ? k1252C1[i] : static_cast<char16_t>(0x80 + i);
  return t;
}
constexpr HighHalf TableLatin2() {
  HighHalf t{};
  for (int i = 0; i < 128; ++i) t.codes[i] = i < 32 ? static_cast<char16_t>(0x80 + i) : kLatin2[i - 32];
  return t;
}
constexpr HighHalf k1252 = Table1252();
constexpr HighHalf kIso8859_2 = TableLatin2();

template <const HighHalf& table>
std::optional<std::string> SingleByteToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    win::AppendUtf8(out, b < 0x80 ? b : table.codes[b - 0x80]);
  }
  return out;
}

template <const HighHalf& table>
std::optional<std::string> Utf8ToSingleByte(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = win::NextUtf8Char(utf8, i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const auto* hit = std::find(std::begin(table.codes), std::end(table.codes), static_cast<char16_t>(c));
    if (c > 0xFFFF || hit == std::end(table.codes)) return std::nullopt;
    out += static_cast<char>(0x80 + (hit - std::begin(table.codes)));
  }
  return out;
}

template <typename Convert>
int ConvertChunk(unsigned char* out, int* outlen, const unsigned char* in, int* inlen,
                 size_t (*charLength)(unsigned char), size_t growth, Convert convert) {
  const size_t given = static_cast<size_t>(*inlen);
  // Whole characters only, as many as surely fit.
  const size_t limit = std::min(given, static_cast<size_t>(*outlen) / growth);
  size_t take = 0;
  while (take < limit && take + charLength(in[take]) <= limit) take += charLength(in[take]);
  const auto text = [&](size_t from, size_t n) {
    return std::string_view(reinterpret_cast<const char*>(in) + from, n);
  };
  const auto done = [&](size_t used, size_t wrote, int result) {
    *inlen = static_cast<int>(used);
    *outlen = static_cast<int>(wrote);
    return result;
  };
  if (auto converted = convert(text(0, take))) {
    std::memcpy(out, converted->data(), converted->size());
    return done(take, converted->size(), take == given ? 0 : -3);
  }
  // Something does not convert: the characters before it go out.
  size_t used = 0, wrote = 0;
  while (used < take) {
    const size_t n = charLength(in[used]);
    auto one = convert(text(used, n));
    if (!one) break;
    std::memcpy(out + wrote, one->data(), one->size());
    used += n;
    wrote += one->size();
  }
  return done(used, wrote, -2);
}

// Growth: the most output bytes one input byte can give.
int Cp932Input(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return ConvertChunk(out, outlen, in, inlen, Cp932CharLength, 3, win::Cp932ToUtf8);  // half-width katakana
}
int Cp932Output(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return ConvertChunk(out, outlen, in, inlen, win::Utf8CharLength, 1, win::Utf8ToCp932);
}
int EucInput(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return ConvertChunk(out, outlen, in, inlen, EucCharLength, 2, EucToUtf8);
}
int EucOutput(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return ConvertChunk(out, outlen, in, inlen, win::Utf8CharLength, 1, Utf8ToEuc);
}
template <const HighHalf& table>
int SingleByteInput(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return ConvertChunk(out, outlen, in, inlen, SingleByte, 3, SingleByteToUtf8<table>);
}
template <const HighHalf& table>
int SingleByteOutput(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return ConvertChunk(out, outlen, in, inlen, win::Utf8CharLength, 1, Utf8ToSingleByte<table>);
}

}  // namespace

const char* const kEncodingList =
    "Shift_JIS (also SJIS, MS_Kanji, csShiftJIS, x-sjis, Windows-31J, CP932, MS932), EUC-JP, UTF-8, UTF-16, "
    "ISO-8859-1, ISO-8859-2 and windows-1252";

std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool IsListedEncoding(std::string_view name) {
  const std::string upper = UpperName(name);
  bool listed = false;
  for (const ListedEncoding& e : kEncodings) ForEachName(e, [&](const std::string& n) { listed |= n == upper; });
  return listed;
}

std::string UnsupportedEncoding(std::string_view name) {
  return "unsupported encoding " + std::string(name) + "; documents are read and written in " + kEncodingList;
}

void Initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Registered handlers come before iconv's: these names never reach it.
    xmlNewCharEncodingHandler("CP932", Cp932Input, Cp932Output);
    xmlNewCharEncodingHandler("EUC-JP", EucInput, EucOutput);
    xmlNewCharEncodingHandler("WINDOWS-1252", SingleByteInput<k1252>, SingleByteOutput<k1252>);
    xmlNewCharEncodingHandler("KZ-ISO-8859-2", SingleByteInput<kIso8859_2>, SingleByteOutput<kIso8859_2>);
    for (const ListedEncoding& e : kEncodings) {
      ForEachName(e, [&](const std::string& name) {
        // UTF-16LE and UTF-16BE are libxml2's own converters.
        if (name != e.handler && name.rfind("UTF-16", 0) != 0) xmlAddEncodingAlias(e.handler, name.c_str());
      });
    }
    xmlSetExternalEntityLoader(DenyExternal);
  });
  xmlSetGenericErrorFunc(nullptr, Silent);  // per thread in libxml2
}

}  // namespace xmlkit::detail
