// The XML kit's limits, checked on a document's bytes before libxml2 builds
// anything of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xml/XmlKitParts.h"

namespace xmlkit::detail {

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

class LimitScanner::Impl {
 public:
  Impl(const Limits& limits, std::string_view uri) : limits_(limits), uri_(uri) {}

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
  // The encoding the text is in, when it is none of the listed ones: the
  // name its declaration gives, or UCS-4 told by its first bytes.
  std::optional<std::string> UnlistedEncoding() const {
    if (width_ == 4) return std::string("UCS-4");
    if (!declared_.empty() && !IsListedEncoding(declared_)) return declared_;
    return std::nullopt;
  }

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
        if (encoding) declared_ = *encoding;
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

  // For each state that has them, the bytes that change nothing in it; built
  // by the compiler, not at every start.
  struct Classes {
    bool text[256]{}, tag[256]{}, endTag[256]{}, doubleQuoted[256]{}, singleQuoted[256]{};
    constexpr Classes() {
      for (int c = 0; c < 256; ++c) {
        text[c] = c != '<';
        tag[c] = c != '"' && c != '\'' && c != '=' && c != '>' && c != '/';
        endTag[c] = c != '>';
        doubleQuoted[c] = c != '"';
        singleQuoted[c] = c != '\'';
      }
    }
    constexpr const bool* Of(State state, std::uint32_t quote) const {
      switch (state) {
        case State::Text: return text;
        case State::Tag: return tag;
        case State::EndTag: return endTag;
        case State::Quoted: return quote == '"' ? doubleQuoted : singleQuoted;
        default: return nullptr;
      }
    }
  };

  // Runs of bytes that change nothing but the line count are skipped in a
  // tight loop: text, names, quoted values, end tags.
  bool Narrow(const unsigned char* p, const unsigned char* end) {
    static constexpr Classes classes{};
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
  std::string declared_;  // the encoding the declaration names
};

LimitScanner::LimitScanner(const Limits& limits, std::string_view uri) : impl_(std::make_unique<Impl>(limits, uri)) {}
LimitScanner::~LimitScanner() = default;
bool LimitScanner::Feed(const char* data, size_t size) { return impl_->Feed(data, size); }
const std::string& LimitScanner::Failure() const { return impl_->Failure(); }
bool LimitScanner::Failed() const { return impl_->Failed(); }
int LimitScanner::Width() const { return impl_->Width(); }
std::optional<std::string> LimitScanner::UnlistedEncoding() const { return impl_->UnlistedEncoding(); }

}  // namespace xmlkit::detail
