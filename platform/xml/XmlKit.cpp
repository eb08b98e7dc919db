// The XML kit over libxml2: parsing, writing and the DOM.
//
// libxml2 is started once (XmlEncodings.cpp): our converters answer for the
// listed encodings that it has no table of its own for (its own Shift_JIS
// table lacks Microsoft's characters), and external entities are never
// loaded. A document's bytes pass the limit scanner (XmlLimits.cpp) before
// libxml2 reads them. Errors are collected while libxml2 runs and raised
// only after it has returned: no exception crosses its frames, and the
// parser is stopped by starving its input rather than from inside its error
// handler.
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Utf8.h"
#include "platform/win/Windows.h"
#include "platform/xml/XmlKitParts.h"

namespace xmlkit {
using namespace detail;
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
  // libxml2 keeps text zero-terminated.
  if (cp932.find('\0') != std::string_view::npos) throw EConvertError("XML text cannot hold a zero byte.");
  auto utf8 = win::Cp932ToUtf8(cp932);
  if (!utf8) throw EConvertError("The text is not valid code page 932: \"" + std::string(cp932) + "\"");
  return std::move(*utf8);
}

// The first character of utf8 that XML 1.0 cannot hold, not even as a
// reference; 0 when there is none.
char32_t FirstNonXmlChar(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = win::NextUtf8Char(utf8, i);
    if (!IsXmlChar(c)) return c;
  }
  return 0;
}

std::string FromUtf8(const xmlChar* utf8) {
  if (utf8 == nullptr) return {};
  auto cp932 = win::Utf8ToCp932(reinterpret_cast<const char*>(utf8));
  if (!cp932) throw EConvertError("The document holds text that code page 932 cannot represent.");
  return std::move(*cp932);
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

// An encoding off the list, refused before libxml2 could switch to it (on
// Linux iconv would have one, on Windows nothing): the same report on both.
ErrorReport UnlistedEncodingReport(const std::string& uri, const std::string& encoding) {
  ErrorReport r;
  r.severity = ErrorReport::FatalError;
  r.uri = uri;
  r.code = XML_ERR_UNSUPPORTED_ENCODING;
  r.text = UnsupportedEncoding(encoding);
  return r;
}

void Record(ParseState& state, ErrorReport report);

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
    if (const auto unlisted = state->scanner->UnlistedEncoding()) {
      Record(*state, UnlistedEncodingReport(state->uri, *unlisted));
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
  // UTF-16 puts CR before LF in its own units, which may be split across calls.
  bool utf16 = false, bigEndian = false;
  char unit[2] = {};
  int unitBytes = 0;
};

int WriteOutput(void* context, const char* data, int length) {
  auto* state = static_cast<WriteState*>(context);
  if (state->error) return -1;
  try {
    state->buffer.clear();
    for (int i = 0; i < length; ++i) {
      if (!state->utf16) {
        // 0x0A is never a byte of a multibyte character in the listed encodings but UTF-16.
        if (data[i] == '\n') state->buffer += '\r';
        state->buffer += data[i];
        continue;
      }
      state->unit[state->unitBytes++] = data[i];
      if (state->unitBytes < 2) continue;
      state->unitBytes = 0;
      const char* u = state->unit;
      if (state->bigEndian ? u[0] == 0 && u[1] == '\n' : u[0] == '\n' && u[1] == 0)
        state->buffer.append(state->bigEndian ? std::string_view("\0\r", 2) : std::string_view("\r\0", 2));
      state->buffer.append(u, 2);
    }
    state->stream->WriteBuffer(state->buffer.data(), static_cast<std::int64_t>(state->buffer.size()));
    return length;
  } catch (...) {
    state->error = std::current_exception();
    return -1;
  }
}

// The DOM holds any text but the zero byte, as tag text does; XML 1.0 holds
// no control character but tab, line feed and CR, not even as a reference.
// libxml2 would write one as it is, and no reader could take the document
// back, so such a document is refused before a byte is written.
void RefuseNonXmlText(xmlDocPtr doc) {
  xmlNodePtr node = doc->children;
  while (node != nullptr) {
    const bool textual = node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE ||
                         node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE;
    if (textual && node->content != nullptr) {
      if (const char32_t c = FirstNonXmlChar(reinterpret_cast<const char*>(node->content))) {
        std::string where = "the document";
        if (node->parent != nullptr && node->parent->type == XML_ELEMENT_NODE) {
          auto name = win::Utf8ToCp932(reinterpret_cast<const char*>(node->parent->name));
          where = "the element " + (name ? *name : std::string(reinterpret_cast<const char*>(node->parent->name)));
        }
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        throw EConvertError("The document cannot be written as XML: the text of " + where + " holds the " +
                            (c < 0x20 ? "control " : "") + "character " + code + ", which XML cannot hold.");
      }
    }
    if (node->children != nullptr && node->type == XML_ELEMENT_NODE) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == reinterpret_cast<xmlNodePtr>(doc)) node = nullptr;
    }
    if (node != nullptr) node = node->next;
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
    if (const auto unlisted = first.UnlistedEncoding()) {
      const ErrorReport report = UnlistedEncodingReport(state.uri, *unlisted);
      if (dom_.OnError) dom_.OnError(report);
      throw EParserException(report.text);
    }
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
  RefuseNonXmlText(doc);
  const std::string name(encoding);
  if (!IsListedEncoding(name))
    throw EDomError("Unsupported encoding \"" + name + "\": documents are written in " + kEncodingList + ".");
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
  if (handler == nullptr) throw EDomError("Unsupported encoding \"" + name + "\".");
  xmlCharEncCloseFunc(handler);
  // The declaration always says version 1.0 and nothing of standalone.
  xmlFree(const_cast<xmlChar*>(doc->version));
  doc->version = xmlStrdup(reinterpret_cast<const xmlChar*>("1.0"));
  doc->standalone = -1;

  WriteState state;
  state.stream = &dest;
  const std::string upper = UpperName(name);
  state.utf16 = upper.rfind("UTF-16", 0) == 0 || upper.rfind("UTF16", 0) == 0;
  state.bigEndian = upper == "UTF-16BE";
  xmlSaveCtxtPtr save = xmlSaveToIO(WriteOutput, nullptr, &state, name.c_str(), 0);
  if (save == nullptr) throw EDomError("Unsupported encoding \"" + name + "\".");
  const long written = xmlSaveDoc(save, doc);
  const int closed = xmlSaveClose(save);
  if (state.error) std::rethrow_exception(state.error);
  if (written < 0 || closed < 0) throw EWriteError("The document could not be written.");
}

}  // namespace xmlkit
