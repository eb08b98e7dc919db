// The XML kit over libxml2.
//
// libxml2 is started once: the code page 932 converter answers for the names
// of Shift_JIS (its own Shift_JIS table lacks Microsoft's characters), and
// external entities are never loaded. Errors are collected while libxml2
// runs and raised only after it has returned: no exception crosses its
// frames, and the parser is stopped by starving its input rather than from
// inside its error handler.
#include "platform/xml/XmlKit.h"

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Utf8.h"
#include "platform/win/Windows.h"

namespace xmlkit {
namespace {

constexpr int kCodeEncoding = 81;        // XML_ERR_INVALID_ENCODING
constexpr int kCodeEntityRefused = 112;  // ours: entity declarations are not accepted
constexpr int kCodeInputOutput = 250;    // ours: libxml2's input/output domain
constexpr int kCodeOther = 255;

xmlNodePtr N(const Node& n) { return static_cast<xmlNodePtr>(n.Handle()); }
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

bool IsXmlChar(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::string ToUtf8(std::string_view cp932) {
  // libxml2 keeps text zero-terminated, and XML has no zero character.
  if (cp932.find('\0') != std::string_view::npos) throw EConvertError("XML text cannot hold a zero byte.");
  auto utf8 = win::Cp932ToUtf8(cp932);
  if (!utf8) throw EConvertError("The text is not valid code page 932: \"" + std::string(cp932) + "\"");
  // Nor can it hold other control characters, not even as references:
  // libxml2 would write them as they are, and no reader could take the
  // document back.
  for (size_t i = 0; i < utf8->size();) {
    const char32_t c = win::NextUtf8Char(*utf8, i);
    if (IsXmlChar(c)) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    throw EConvertError(std::string("XML text cannot hold the ") + (c < 0x20 ? "control " : "") + "character " + code +
                        ".");
  }
  return std::move(*utf8);
}

std::string FromUtf8(const xmlChar* utf8) {
  if (utf8 == nullptr) return {};
  auto cp932 = win::Utf8ToCp932(reinterpret_cast<const char*>(utf8));
  if (!cp932) throw EConvertError("The document holds text that code page 932 cannot represent.");
  return std::move(*cp932);
}

xmlParserInputPtr DenyExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }
void Silent(void*, const char*, ...) {}

#ifdef _WIN32
// libxml2 is built without iconv on Windows: code page 932 is converted by the
// system's table through platform/win, which refuses what does not convert
// just as iconv does here on Linux. The handlers follow libxml2's contract:
// *inlen and *outlen come back as the bytes taken and given; -2 stops at a
// character that does not convert (libxml2 reports it, or writes it as a
// character reference on output), -3 asks to be called again.

size_t Cp932CharLength(unsigned char lead) { return win::IsDBCSLeadByte(lead) ? 2 : 1; }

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

// Code page 932 to UTF-8: a byte may become three (half-width katakana).
int Cp932Input(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return ConvertChunk(out, outlen, in, inlen, Cp932CharLength, 3, win::Cp932ToUtf8);
}

// UTF-8 to code page 932 never grows.
int Cp932Output(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return ConvertChunk(out, outlen, in, inlen, win::Utf8CharLength, 1, win::Utf8ToCp932);
}
#endif

void Initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
#ifdef _WIN32
    xmlNewCharEncodingHandler("CP932", Cp932Input, Cp932Output);  // registers itself
#endif
    for (const char* alias : {"Shift_JIS", "SJIS", "MS_Kanji", "csShiftJIS", "x-sjis"})
      xmlAddEncodingAlias("CP932", alias);
    xmlSetExternalEntityLoader(DenyExternal);
  });
  xmlSetGenericErrorFunc(nullptr, Silent);  // per thread in libxml2
}

bool IsNameStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// utf8 is the converter's, so well-formed. Nearly every name is ASCII,
// decided a byte at a time.
bool IsValidUtf8Name(std::string_view utf8) {
  if (utf8.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
      if (!letter && (first || !((b >= '0' && b <= '9') || b == '-' || b == '.'))) return false;
      ++i;
    } else {
      const char32_t c = win::NextUtf8Char(utf8, i);
      if (!(first ? IsNameStart(c) : IsNameChar(c))) return false;
    }
    first = false;
  }
  return true;
}

bool NameEquals(xmlNodePtr node, const std::string& utf8) {
  if (node->ns == nullptr || node->ns->prefix == nullptr) return xmlStrEqual(node->name, X(utf8));
  const size_t prefix = std::strlen(reinterpret_cast<const char*>(node->ns->prefix));
  return utf8.size() > prefix && utf8[prefix] == ':' && std::memcmp(utf8.data(), node->ns->prefix, prefix) == 0 &&
         xmlStrEqual(node->name, X(utf8) + prefix + 1);
}

xmlDocPtr DocOf(xmlNodePtr node) {
  return node->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(node) : node->doc;
}

// --- Limits ---------------------------------------------------------------

// Encodings in which the limit scanner cannot see the markup: UTF-7 can
// spell "<" as "+ADw-", and the ones that switch their byte meanings by
// escapes (ISO-2022, HZ) write double-byte characters in bytes that read as
// quotes and brackets.
bool SpellsMarkupItsOwnWay(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto has = [&](const char* part) { return upper.find(part) != std::string::npos; };
  return has("UTF-7") || has("UTF7") || has("2022") || upper.rfind("CP5022", 0) == 0 || upper == "HZ" ||
         upper.rfind("HZ-", 0) == 0;
}

// What a refusal says: the document's file name and why.
std::string Refusal(std::string_view uri, const std::string& why) {
  const size_t slash = uri.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
  return "The document " + std::string(file) + " is refused: " + why;
}

std::string EncodingRefusal(std::string_view uri, std::string_view encoding) {
  return Refusal(uri, "its encoding " + std::string(encoding) + " cannot be checked against the limits.");
}

// The encoding an XML declaration ("<?xml ... ?>") names, if it names one
// in the form of an encoding name (letters, digits, ".", "_", "-"; a letter
// first); anything else is libxml2's to refuse.
std::optional<std::string> DeclaredEncoding(std::string_view declaration) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (declaration.size() < 6 || !space(declaration[5])) return std::nullopt;
  size_t i = declaration.find("encoding", 5);
  if (i == std::string_view::npos) return std::nullopt;
  i += 8;
  while (i < declaration.size() && space(declaration[i])) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return std::nullopt;
  ++i;
  while (i < declaration.size() && space(declaration[i])) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return std::nullopt;
  const size_t end = declaration.find(declaration[i], i + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view name = declaration.substr(i + 1, end - i - 1);
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.empty() || !letter(name[0])) return std::nullopt;
  for (const char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return std::nullopt;
  return std::string(name);
}

// Counts what a document will cost from its bytes alone, in one pass that
// may be fed in pieces: the text size, the nodes, the depth and the
// attributes of each start tag ("=" outside quoted values). Markup characters
// are ASCII in every encoding the system meets (in code page 932 and UTF-8 no
// byte of a multibyte character is below 0x40); UTF-16 and UCS-4 are read in
// their units, told apart by the first four bytes as XML's appendix F does.
// The counts may differ a little from libxml2's (a text node split by a
// comment, say); they are limits, not a census.
class LimitScanner {
 public:
  LimitScanner(const Limits& limits, std::string_view uri) : limits_(limits), uri_(uri) {}

  // False once a limit is passed; Failure() then says which.
  bool Feed(const char* data, size_t size) {
    if (failed_) return false;
    size_ += static_cast<std::int64_t>(size);
    if (size_ > limits_.maxTextSize)
      return Fail("more than " + std::to_string(limits_.maxTextSize) + " bytes of XML text");
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    while (p < end && width_ == 0) {
      head_[headSize_++] = *p++;
      if (headSize_ == 4) {
        DetectWidth();
        if (width_ == 1 && !Declaration(head_, head_ + 4)) return false;
        for (int i = 0; i < 4; ++i)
          if (!Byte(head_[i])) return false;
      }
    }
    if (width_ == 1) return Declaration(p, end) && Narrow(p, end);
    for (; p < end; ++p)
      if (!Byte(*p)) return false;
    return true;
  }

  const std::string& Failure() const { return failure_; }
  bool Failed() const { return failed_; }
  int Width() const { return width_ == 0 ? 1 : width_; }

 private:
  // The document type declaration is followed as libxml2 reads it (literals
  // in quotes), so that nothing there can hide markup of the document. An
  // internal subset that holds anything is refused: libxml2 applies its
  // attribute defaults to every element and keeps its comments as nodes,
  // which no count of the document's own markup sees. The system's files
  // never have one.
  enum class State { Text, Open, Tag, Quoted, EndTag, Bang, BangDash, Comment, CData, PI, Doctype, Subset, DoctypeEnd };

  void DetectWidth() {
    const auto b = [this](int i) { return head_[i]; };
    if ((b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == 0x3C) ||
        (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF)) {
      width_ = 4, bigEndian_ = true;
    } else if ((b(0) == 0x3C && b(1) == 0 && b(2) == 0 && b(3) == 0) ||
               (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0)) {
      width_ = 4, bigEndian_ = false;
    } else if ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0 && b(1) == 0x3C && b(2) == 0 && b(3) == 0x3F)) {
      width_ = 2, bigEndian_ = true;
    } else if ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0x3C && b(1) == 0 && b(2) == 0x3F && b(3) == 0)) {
      width_ = 2, bigEndian_ = false;
    } else {
      width_ = 1;
    }
  }

  // The encoding named by the XML declaration that opens a single-byte text
  // is checked here, before libxml2 switches to it: libxml2 may have no
  // converter for it (Windows has no iconv), and it is refused all the same.
  bool Declaration(const unsigned char* p, const unsigned char* end) {
    static constexpr std::string_view kStart = "<?xml";
    constexpr size_t kLongest = 1024;  // past this, the check after libxml2's switch still holds
    for (; p < end && declaring_; ++p) {
      declaration_ += static_cast<char>(*p);
      const size_t n = declaration_.size();
      if (n <= kStart.size()) {
        declaring_ = declaration_.back() == kStart[n - 1];
      } else if (n > kLongest) {
        declaring_ = false;
      } else if (*p == '>' && declaration_[n - 2] == '?') {
        declaring_ = false;
        const auto encoding = DeclaredEncoding(declaration_);
        if (encoding && SpellsMarkupItsOwnWay(*encoding)) {
          failed_ = true;
          failure_ = EncodingRefusal(uri_, *encoding);
          return false;
        }
      }
    }
    if (!declaring_) std::string().swap(declaration_);
    return true;
  }

  // Gathers multibyte units; a single-byte text goes through Narrow.
  bool Byte(unsigned char byte) {
    if (width_ == 1) return Unit(byte);
    unit_ = bigEndian_ ? (unit_ << 8) | byte : unit_ | (static_cast<std::uint32_t>(byte) << (8 * unitBytes_));
    if (++unitBytes_ < width_) return true;
    const std::uint32_t u = unit_;
    unit_ = 0, unitBytes_ = 0;
    return Unit(u);
  }

  // Runs of bytes that change nothing but the line count are skipped in a
  // tight loop: text, names, quoted values, end tags.
  bool Narrow(const unsigned char* p, const unsigned char* end) {
    static const Classes classes;
    while (p < end) {
      const bool* passes = classes.Of(state_, quote_);
      if (passes != nullptr && passes[*p]) {
        std::int64_t lines = 0;
        do lines += *p == '\n';
        while (++p < end && passes[*p]);
        line_ += lines;
        if (state_ == State::Text) inText_ = true;
        if (state_ == State::Tag) mark_ = 0;
        continue;
      }
      if (!Unit(*p++)) return false;
    }
    return true;
  }

  // For each state that has them, the bytes that change nothing in it.
  struct Classes {
    bool text[256], tag[256], endTag[256], doubleQuoted[256], singleQuoted[256];
    Classes() {
      for (int c = 0; c < 256; ++c) {
        text[c] = c != '<';
        tag[c] = c != '"' && c != '\'' && c != '=' && c != '>' && c != '/';
        endTag[c] = c != '>';
        doubleQuoted[c] = c != '"';
        singleQuoted[c] = c != '\'';
      }
    }
    const bool* Of(State state, std::uint32_t quote) const {
      switch (state) {
        case State::Text: return text;
        case State::Tag: return tag;
        case State::EndTag: return endTag;
        case State::Quoted: return quote == '"' ? doubleQuoted : singleQuoted;
        default: return nullptr;
      }
    }
  };

  [[gnu::always_inline]] bool Unit(std::uint32_t c) {
    if (c == '\n') ++line_;
    switch (state_) {
      case State::Text:
        if (c == '<') {
          state_ = State::Open;
          if (inText_) return Node();
        } else if (c != 0xFEFF) {
          inText_ = true;
        }
        return true;
      case State::Open:
        inText_ = false;
        if (c == '/') {
          state_ = State::EndTag;
        } else if (c == '!') {
          state_ = State::Bang;
        } else if (c == '?') {
          state_ = State::PI, mark_ = 0;
        } else {
          state_ = State::Tag, attributes_ = 0, mark_ = 0;
          if (++depth_ > limits_.maxDepth)
            return Fail("elements nested more than " + std::to_string(limits_.maxDepth) + " deep");
          return Node();
        }
        return true;
      case State::Tag:
        if (c == '"' || c == '\'') {
          state_ = State::Quoted, quote_ = c;
        } else if (c == '=') {
          if (++attributes_ > limits_.maxAttributes)
            return Fail("more than " + std::to_string(limits_.maxAttributes) + " attributes on one element");
        } else if (c == '>') {
          if (mark_ == '/') --depth_;
          state_ = State::Text;
        }
        mark_ = c;
        return true;
      case State::Quoted:
        if (c == quote_) state_ = State::Tag, mark_ = c;
        return true;
      case State::EndTag:
        if (c == '>') --depth_, state_ = State::Text;
        return true;
      case State::Bang:
        state_ = c == '-' ? State::BangDash : c == '[' ? State::CData : State::Doctype;
        mark_ = 0, quote_ = 0;
        return state_ == State::CData ? Node() : true;
      case State::BangDash: state_ = State::Comment; return Node();
      case State::Comment:
      case State::CData: {
        // "-->" and "]]>": two marks, then ">".
        const std::uint32_t markChar = state_ == State::Comment ? '-' : ']';
        if (c == '>' && mark_ >= 2) state_ = State::Text;
        mark_ = c == markChar ? mark_ + 1 : 0;
        return true;
      }
      case State::PI:
        if (c == '>' && mark_ == '?') return state_ = State::Text, Node();
        mark_ = c;
        return true;
      case State::Doctype:
        if (quote_ != 0) {
          if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
        } else if (c == '[') {
          state_ = State::Subset;
        } else if (c == '>') {
          state_ = State::Text;
        }
        return true;
      case State::Subset:
        if (c == ']')
          state_ = State::DoctypeEnd;
        else if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
          return Fail("its document type declaration has an internal subset");
        return true;
      case State::DoctypeEnd:
        if (c == '>') state_ = State::Text;
        return true;
    }
    return true;
  }

  [[gnu::always_inline]] bool Node() {
    if (++nodes_ > limits_.maxNodes) return Fail("more than " + std::to_string(limits_.maxNodes) + " nodes");
    return true;
  }

  bool Fail(const std::string& what) {
    failed_ = true;
    failure_ = Refusal(uri_, what + " (line " + std::to_string(line_ + 1) + ").");
    return false;
  }

  const Limits& limits_;
  std::string uri_;
  unsigned char head_[4] = {};
  int headSize_ = 0;
  int width_ = 0;  // bytes per unit; 0 until the first four bytes are in
  bool bigEndian_ = false;
  std::uint32_t unit_ = 0;
  int unitBytes_ = 0;
  State state_ = State::Text;
  std::uint32_t quote_ = 0;
  std::uint32_t mark_ = 0;  // the previous unit, or a count of closing marks
  bool inText_ = false;
  std::int64_t size_ = 0;
  std::int64_t nodes_ = 0;
  std::int64_t line_ = 0;
  int depth_ = 0;
  int attributes_ = 0;
  bool failed_ = false;
  std::string failure_;
  bool declaring_ = true;  // the text may still open with an XML declaration
  std::string declaration_;
};

// --- Parsing --------------------------------------------------------------

struct ParseState {
  TStream* stream = nullptr;
  std::string uri;
  std::exception_ptr streamError;
  bool stop = false;
  bool reported = false;
  ErrorReport first;
  LimitScanner* scanner = nullptr;
  bool limited = false;  // the text was refused before libxml2 saw it all: nothing else counts
  std::string limitMessage;
};

thread_local ParseState* currentParse = nullptr;

int ReadInput(void* context, char* buffer, int length) {
  auto* state = static_cast<ParseState*>(context);
  if (state->stop) return -1;
  try {
    const int n = static_cast<int>(state->stream->Read(buffer, length));
    if (n > 0 && !state->scanner->Feed(buffer, static_cast<size_t>(n))) {
      state->limited = state->stop = true;
      state->limitMessage = state->scanner->Failure();
      return -1;
    }
    return n;
  } catch (...) {
    state->streamError = std::current_exception();
    state->stop = true;
    return -1;
  }
}

int MapCode(const xmlError& error) {
  if (error.code >= 0 && error.code <= 255) return error.code;
  if (error.domain == XML_FROM_I18N || (error.code >= 6000 && error.code < 6100)) return kCodeEncoding;
  if (error.domain == XML_FROM_IO || (error.code >= 1500 && error.code < 1600)) return kCodeInputOutput;
  return kCodeOther;
}

void Record(ParseState& state, ErrorReport report) {
  state.stop = true;
  if (state.reported || state.limited) return;
  state.reported = true;
  state.first = std::move(report);
}

// Runs the body of a libxml2 callback: whatever it raises (memory running
// out, say) is kept for after the parse, which it stops, and never crosses
// libxml2's frames.
template <typename Body>
void Guarded(ParseState* state, Body body) noexcept {
  try {
    body();
  } catch (...) {
    if (state == nullptr) return;
    if (!state->streamError) state->streamError = std::current_exception();
    state->stop = true;
  }
}

void ReportError(ParseState* state, xmlErrorPtr error);

void OnStructuredError(void* context, xmlErrorPtr error) {
  auto* state = static_cast<ParseState*>(context);
  Guarded(state, [&] { ReportError(state, error); });
}

void ReportError(ParseState* state, xmlErrorPtr error) {
  if (state == nullptr || error == nullptr) return;
  ErrorReport r;
  r.severity = error->level == XML_ERR_WARNING ? ErrorReport::Warning
               : error->level == XML_ERR_ERROR ? ErrorReport::Error
                                               : ErrorReport::FatalError;
  r.uri = state->uri;
  if (error->line > 0) {
    r.startLine = r.endLine = error->line;
    r.startColumn = r.endColumn = error->int2 > 0 ? error->int2 : 1;
  }
  if (error->node != nullptr) {
    try {
      r.nodeName = Node(error->node).Name();
      r.hasNode = true;
    } catch (...) {
    }
  }
  r.code = MapCode(*error);
  if (error->message != nullptr) {
    r.text = error->message;
    while (!r.text.empty() && (r.text.back() == '\n' || r.text.back() == ' ')) r.text.pop_back();
  }
  Record(*state, std::move(r));
}

// Entities are refused at their declaration, so that no reference can ever
// expand into more text than the document holds.
void RefuseEntityDecl(void* context, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
  ParseState* state = currentParse;
  if (state == nullptr) return;
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  xmlStopParser(ctxt);
  Guarded(state, [&] {
    ErrorReport r;
    r.severity = ErrorReport::FatalError;
    r.uri = state->uri;
    const int line = xmlSAX2GetLineNumber(ctxt);
    if (line > 0) {
      r.startLine = r.endLine = line;
      r.startColumn = r.endColumn = std::max(1, xmlSAX2GetColumnNumber(ctxt));
    }
    r.hasDeclaration = true;
    if (name != nullptr) {
      auto cp932 = win::Utf8ToCp932(reinterpret_cast<const char*>(name));
      r.declarationName = cp932 ? *cp932 : reinterpret_cast<const char*>(name);
    }
    r.code = kCodeEntityRefused;
    r.text = "entity declarations are not accepted";
    Record(*state, std::move(r));
  });
}

// True when the encoding writes markup as the limit scanner reads it: in
// single bytes as ASCII has them, or in UTF-16 or UCS-4 units.
bool MarkupAsScanned(const char* name, int width) {
  if (name == nullptr) return width == 1;
  if (SpellsMarkupItsOwnWay(name)) return false;
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (width != 1) {
    for (const char* wide : {"UTF-16", "UTF16", "UCS-2", "UCS2", "UCS-4", "UCS4", "UTF-32", "UTF32", "UNICODE"})
      if (upper.find(wide) != std::string::npos) return true;
    return false;
  }
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name);
  if (handler == nullptr) return false;
  static const char kMarkup[] = "<>=\"'/!?-[] \t\r\nazAZ09";
  xmlBufferPtr in = xmlBufferCreate();
  xmlBufferPtr out = xmlBufferCreate();
  bool same = false;
  if (in != nullptr && out != nullptr) {
    xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(kMarkup), sizeof kMarkup - 1);
    same = xmlCharEncInFunc(handler, out, in) >= 0 && xmlBufferLength(out) == static_cast<int>(sizeof kMarkup - 1) &&
           std::memcmp(xmlBufferContent(out), kMarkup, sizeof kMarkup - 1) == 0;
  }
  if (in != nullptr) xmlBufferFree(in);
  if (out != nullptr) xmlBufferFree(out);
  xmlCharEncCloseFunc(handler);
  return same;
}

// libxml2 reads the rest of a document in the encoding its declaration names,
// and calls this before the first element. An encoding in which the limit
// scanner could not see the markup is refused here, before it costs anything.
bool RefuseEncoding(xmlParserCtxtPtr ctxt, ParseState* state);

void CheckEncoding(void* context) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  ParseState* state = currentParse;
  bool refused = state != nullptr && state->limited;
  if (!refused) Guarded(state, [&] { refused = RefuseEncoding(ctxt, state); });
  if (refused || (state != nullptr && state->streamError)) {
    xmlStopParser(ctxt);  // no document is started, so nothing more may be built
    return;
  }
  xmlSAX2StartDocument(context);
}

bool RefuseEncoding(xmlParserCtxtPtr ctxt, ParseState* state) {
  if (state != nullptr && state->scanner != nullptr && ctxt->input != nullptr && ctxt->input->buf != nullptr) {
    xmlCharEncodingHandlerPtr encoder = ctxt->input->buf->encoder;
    if (!MarkupAsScanned(encoder != nullptr ? encoder->name : nullptr, state->scanner->Width())) {
      state->limited = state->stop = true;
      state->limitMessage = EncodingRefusal(state->uri, encoder != nullptr ? encoder->name : "UTF-8");
      return true;
    }
  }
  return false;
}

// --- Serializing ----------------------------------------------------------

struct WriteState {
  TStream* stream = nullptr;
  std::exception_ptr error;
  std::string buffer;
};

int WriteOutput(void* context, const char* data, int length) {
  auto* state = static_cast<WriteState*>(context);
  if (state->error) return -1;
  try {
    state->buffer.clear();
    for (int i = 0; i < length; ++i) {
      if (data[i] == '\n') state->buffer += '\r';  // 0x0A is never a code page 932 trail byte
      state->buffer += data[i];
    }
    state->stream->WriteBuffer(state->buffer.data(), static_cast<std::int64_t>(state->buffer.size()));
    return length;
  } catch (...) {
    state->error = std::current_exception();
    return -1;
  }
}

}  // namespace

struct DomImplementation::Rep {
  std::vector<xmlDocPtr> documents;
  // Nodes handed out by CreateElement and CreateTextNode: those still
  // without a parent when the documents go are freed with them.
  std::vector<xmlNodePtr> created;
};

namespace {

xmlNodePtr NewElement(xmlDocPtr doc, std::string_view name) {
  auto utf8 = win::Cp932ToUtf8(name);
  if (!utf8 || !IsValidUtf8Name(*utf8)) throw EDomError("Invalid character in the name \"" + std::string(name) + "\".");
  xmlNodePtr node = xmlNewDocNode(doc, nullptr, X(*utf8), nullptr);
  if (node == nullptr) throw EDomError("Out of memory.");
  return node;
}

xmlNodePtr NewText(xmlDocPtr doc, std::string_view value) {
  const std::string utf8 = ToUtf8(value);
  xmlNodePtr node = xmlNewDocText(doc, X(utf8));
  if (node == nullptr) throw EDomError("Out of memory.");
  return node;
}

void Track(xmlDocPtr doc, xmlNodePtr node) {
  if (auto* rep = static_cast<DomImplementation::Rep*>(doc->_private)) rep->created.push_back(node);
}

}  // namespace

// --- Node -------------------------------------------------------------------

NodeType Node::Type() const {
  if (!node_) return NodeType::Other;
  switch (N(*this)->type) {
    case XML_ELEMENT_NODE: return NodeType::Element;
    case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
    case XML_TEXT_NODE: return NodeType::Text;
    case XML_CDATA_SECTION_NODE: return NodeType::CData;
    case XML_ENTITY_REF_NODE: return NodeType::EntityReference;
    case XML_PI_NODE: return NodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return NodeType::Comment;
    case XML_DOCUMENT_NODE: return NodeType::Document;
    case XML_DTD_NODE: return NodeType::DocumentType;
    default: return NodeType::Other;
  }
}

std::string Node::Name() const {
  if (!node_) return {};
  xmlNodePtr n = N(*this);
  switch (n->type) {
    case XML_ELEMENT_NODE: {
      std::string name = FromUtf8(n->name);
      if (n->ns != nullptr && n->ns->prefix != nullptr) name = FromUtf8(n->ns->prefix) + ":" + name;
      return name;
    }
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    default: return FromUtf8(n->name);
  }
}

std::string Node::Value() const {
  if (!node_) return {};
  xmlNodePtr n = N(*this);
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return FromUtf8(n->content);
    default: return {};
  }
}

void Node::SetValue(std::string_view value) const {
  if (!node_) return;
  xmlNodePtr n = N(*this);
  if (n->type != XML_TEXT_NODE && n->type != XML_CDATA_SECTION_NODE && n->type != XML_COMMENT_NODE) return;
  const std::string utf8 = ToUtf8(value);
  xmlNodeSetContent(n, X(utf8));  // on a text node the content is taken as it is
}

Node Node::Parent() const { return node_ ? Node(N(*this)->parent) : Node(); }
Node Node::FirstChild() const { return node_ ? Node(N(*this)->children) : Node(); }
Node Node::LastChild() const { return node_ ? Node(N(*this)->last) : Node(); }
Node Node::NextSibling() const { return node_ && N(*this)->type != XML_DOCUMENT_NODE ? Node(N(*this)->next) : Node(); }
Node Node::PreviousSibling() const {
  return node_ && N(*this)->type != XML_DOCUMENT_NODE ? Node(N(*this)->prev) : Node();
}

int Node::ChildCount() const {
  int count = 0;
  for (xmlNodePtr c = node_ ? N(*this)->children : nullptr; c != nullptr; c = c->next) ++count;
  return count;
}

Node Node::ChildAt(int index) const {
  if (index < 0) return Node();
  xmlNodePtr c = node_ ? N(*this)->children : nullptr;
  for (; c != nullptr && index > 0; c = c->next) --index;
  return Node(c);
}

Document Node::OwnerDocument() const { return node_ ? Document(DocOf(N(*this))) : Document(); }

Node Node::FirstChildElement(std::string_view name) const {
  if (!node_ || name.find('\0') != std::string_view::npos) return Node();
  auto utf8 = win::Cp932ToUtf8(name);
  if (!utf8) return Node();
  for (xmlNodePtr c = N(*this)->children; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE && NameEquals(c, *utf8)) return Node(c);
  return Node();
}

Node Node::NextSiblingElement(std::string_view name) const {
  if (!node_ || N(*this)->type == XML_DOCUMENT_NODE || name.find('\0') != std::string_view::npos) return Node();
  auto utf8 = win::Cp932ToUtf8(name);
  if (!utf8) return Node();
  for (xmlNodePtr c = N(*this)->next; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE && NameEquals(c, *utf8)) return Node(c);
  return Node();
}

Node Node::AppendChild(Node child) const { return InsertBefore(child, Node()); }

Node Node::InsertBefore(Node child, Node ref) const {
  xmlNodePtr parent = N(*this);
  xmlNodePtr c = N(child);
  xmlNodePtr before = N(ref);
  if (parent == nullptr || c == nullptr) throw EDomError("A node is missing.");
  if (DocOf(c) != DocOf(parent) || c->type == XML_DOCUMENT_NODE) throw EDomError("Wrong document.");
  // Only a node with children can be an ancestor of another; a fresh one
  // needs no walk up the tree.
  if (c == parent) throw EDomError("A node cannot hold itself.");
  if (c->children != nullptr) {
    for (xmlNodePtr p = parent; p != nullptr; p = p->parent)
      if (p == c) throw EDomError("A node cannot hold one of its ancestors.");
  }
  if (before != nullptr && before->parent != parent) throw EDomError("The reference node is not a child.");
  if (parent->type == XML_DOCUMENT_NODE) {
    const bool allowed =
        c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE ||
        (c->type == XML_ELEMENT_NODE && (xmlDocGetRootElement(DocOf(parent)) == nullptr || c->parent == parent));
    if (!allowed) throw EDomError("The document cannot hold this node.");
  } else if (parent->type != XML_ELEMENT_NODE) {
    throw EDomError("This node cannot hold children.");
  }
  if (c == before) return child;
  // Linked by hand: xmlAddChild and friends would merge adjacent text nodes.
  xmlUnlinkNode(c);
  c->parent = parent;
  c->next = before;
  if (before == nullptr) {
    c->prev = parent->last;
    if (parent->last != nullptr)
      parent->last->next = c;
    else
      parent->children = c;
    parent->last = c;
  } else {
    c->prev = before->prev;
    if (before->prev != nullptr)
      before->prev->next = c;
    else
      parent->children = c;
    before->prev = c;
  }
  return child;
}

Node Node::AppendElement(std::string_view name) const {
  if (!node_) throw EDomError("A node is missing.");
  Node element(NewElement(DocOf(N(*this)), name));
  try {
    return AppendChild(element);
  } catch (...) {
    xmlFreeNode(N(element));
    throw;
  }
}

Node Node::AppendText(std::string_view value) const {
  if (!node_) throw EDomError("A node is missing.");
  Node text(NewText(DocOf(N(*this)), value));
  try {
    return AppendChild(text);
  } catch (...) {
    xmlFreeNode(N(text));
    throw;
  }
}

// --- Document ---------------------------------------------------------------

Node Document::DocumentElement() const {
  return doc_ ? Node(xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_))) : Node();
}

Node Document::CreateElement(std::string_view name) const {
  if (!doc_) throw EDomError("No document.");
  xmlNodePtr node = NewElement(static_cast<xmlDocPtr>(doc_), name);
  Track(static_cast<xmlDocPtr>(doc_), node);
  return Node(node);
}

Node Document::CreateTextNode(std::string_view value) const {
  if (!doc_) throw EDomError("No document.");
  xmlNodePtr node = NewText(static_cast<xmlDocPtr>(doc_), value);
  Track(static_cast<xmlDocPtr>(doc_), node);
  return Node(node);
}

bool IsValidName(std::string_view name) {
  auto utf8 = win::Cp932ToUtf8(name);
  return utf8 && IsValidUtf8Name(*utf8);
}

// --- DomImplementation --------------------------------------------------------

DomImplementation::DomImplementation() : rep_(std::make_unique<Rep>()) { Initialize(); }

DomImplementation::~DomImplementation() { FreeAllDocuments(); }

Document DomImplementation::CreateDocument() {
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (doc == nullptr) throw EDomError("Out of memory.");
  doc->_private = rep_.get();
  rep_->documents.push_back(doc);
  return Document(doc);
}

void DomImplementation::FreeAllDocuments() {
  for (xmlNodePtr node : rep_->created)
    if (node->parent == nullptr) xmlFreeNode(node);
  rep_->created.clear();
  for (xmlDocPtr doc : rep_->documents) xmlFreeDoc(doc);
  rep_->documents.clear();
}

// --- Parser and serializer ----------------------------------------------------

Document Parser::Parse(TStream& stream, std::string_view uri) {
  Initialize();
  ParseState state;
  state.stream = &stream;
  state.uri = std::string(uri);
  const std::int64_t start = stream.Position();
  if (start >= 0) {
    LimitScanner first(limits_, state.uri);
    constexpr size_t kChunk = 65536;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (std::int64_t n; (n = stream.Read(buffer.get(), static_cast<std::int64_t>(kChunk))) > 0;)
      if (!first.Feed(buffer.get(), static_cast<size_t>(n))) throw ELimitError(first.Failure());
    stream.SetPosition(start);
  }
  // Checked again as libxml2 reads: the stream may not seek, or the file may
  // have changed since.
  LimitScanner scanner(limits_, state.uri);
  state.scanner = &scanner;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) throw EParserException("Out of memory.");
  ctxt->sax->entityDecl = RefuseEntityDecl;
  if (ctxt->sax->startDocument == xmlSAX2StartDocument) ctxt->sax->startDocument = CheckEncoding;
  currentParse = &state;
  xmlSetStructuredErrorFunc(&state, OnStructuredError);
  xmlDocPtr doc = xmlCtxtReadIO(ctxt, ReadInput, nullptr, &state, state.uri.c_str(), nullptr, XML_PARSE_NONET);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  currentParse = nullptr;
  const bool wellFormed = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);

  if (doc != nullptr && wellFormed && !state.reported && !state.streamError) {
    doc->_private = &dom_.Internal();
    dom_.Internal().documents.push_back(doc);
    return Document(doc);
  }
  if (doc != nullptr) xmlFreeDoc(doc);
  if (state.limited) throw ELimitError(state.limitMessage);
  if (state.streamError) std::rethrow_exception(state.streamError);
  if (!state.reported) {
    state.first.uri = state.uri;
    state.first.code = XML_ERR_DOCUMENT_EMPTY;
    state.first.text = "the document could not be read";
  }
  if (dom_.OnError) dom_.OnError(state.first);
  throw EParserException(state.first.text);
}

void Serializer::Write(Document document, TStream& dest, std::string_view encoding) {
  Initialize();
  auto* doc = static_cast<xmlDocPtr>(document.Handle());
  if (doc == nullptr) throw EDomError("No document.");
  const std::string name(encoding);
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
  if (handler == nullptr) throw EDomError("Unsupported encoding \"" + name + "\".");
  xmlCharEncCloseFunc(handler);
  // The declaration always says version 1.0 and nothing of standalone.
  xmlFree(const_cast<xmlChar*>(doc->version));
  doc->version = xmlStrdup(reinterpret_cast<const xmlChar*>("1.0"));
  doc->standalone = -1;

  WriteState state;
  state.stream = &dest;
  xmlSaveCtxtPtr save = xmlSaveToIO(WriteOutput, nullptr, &state, name.c_str(), 0);
  if (save == nullptr) throw EDomError("Unsupported encoding \"" + name + "\".");
  const long written = xmlSaveDoc(save, doc);
  const int closed = xmlSaveClose(save);
  if (state.error) std::rethrow_exception(state.error);
  if (written < 0 || closed < 0) throw EWriteError("The document could not be written.");
}

}  // namespace xmlkit
