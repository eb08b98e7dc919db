// The XML kit: a DOM over libxml2, with a parser that reads a stream and a
// serializer that writes one. Names and texts cross this interface as code
// page 932 byte strings; inside, the DOM holds UTF-8.
//
// Ownership: a DomImplementation owns every document it creates or parses;
// Document and Node are borrowed handles that stay valid until the
// implementation frees its documents or is destroyed. A null handle is valid
// and answers every query with null or empty. Not thread-safe: one
// implementation and its documents are used by one thread at a time.
//
// Never reads external entities, DTDs or the network; a document that declares
// entities is refused. Every problem the parser reports (warnings included)
// goes to the implementation's OnError as an ErrorReport. A document that
// would cost more than the parser's Limits is refused with ELimitError before
// any of it becomes a DOM.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/vcl/Streams.h"

namespace xmlkit {

// The kit's parse exception; the message is the error handler's.
class EParserException : public Exception {
 public:
  using Exception::Exception;
};

// A document refused because it passes one of the parser's Limits. It is a
// parse failure like any other, so callers that catch EParserException see it.
class ELimitError : public EParserException {
 public:
  using EParserException::EParserException;
};

// A DOM operation refused: an invalid name, a node put where it cannot go.
class EDomError : public Exception {
 public:
  using Exception::Exception;
};

enum class NodeType : int {
  Other = 0,
  Element = 1,
  Attribute = 2,
  Text = 3,
  CData = 4,
  EntityReference = 5,
  ProcessingInstruction = 7,
  Comment = 8,
  Document = 9,
  DocumentType = 10,
};

struct ErrorReport {
  enum Severity { Warning = 1, Error = 2, FatalError = 3 };
  Severity severity = FatalError;
  std::string uri;  // the source URI given to the parser
  // Lines and columns from 1; -1 when the report has no position.
  int startLine = -1, startColumn = -1, endLine = -1, endColumn = -1;
  bool hasNode = false;
  std::string nodeName;  // the related node's name
  bool hasDeclaration = false;
  std::string declarationName;  // the related DTD declaration's name
  // 1 to 111: libxml2's parser codes; 200 to 205: namespace errors; 81: an
  // encoding error; 112: entity declarations refused; 250: input/output.
  int code = 0;
  std::string text;  // libxml2's own description, for diagnostics
};

// What one parse may cost. The defaults lie far above any identification file
// or sheet of the system (an 11 MB sheet of small elements holds about a
// million nodes); a caller that needs more raises them. Attributes are
// counted before the parser sees them, because libxml2 spends time growing
// faster than their number on one element.
struct Limits {
  std::int64_t maxTextSize = std::int64_t{64} << 20;  // bytes of XML text
  // Elements, texts, comments, CDATA sections and processing instructions.
  std::int64_t maxNodes = 2000000;
  // Elements open at once. libxml2 itself refuses more than 256.
  int maxDepth = 256;
  // On one element, namespace declarations included.
  int maxAttributes = 256;
};

class Document;

class Node {
 public:
  Node() = default;
  explicit Node(void* node) : node_(node) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Node& other) const { return node_ == other.node_; }
  void* Handle() const { return node_; }

  NodeType Type() const;
  // Elements: the qualified name; others: "#text", "#document", ...
  std::string Name() const;
  // Text, CDATA, comments: the content; other nodes: empty.
  std::string Value() const;
  // Sets the content of a text-like node as it is (no entity parsing).
  // Raises EConvertError, changing nothing, for text that is not code page
  // 932 or holds a zero byte. Control characters are held (tag text carries
  // them); the serializer refuses a document that holds one XML 1.0 cannot.
  void SetValue(std::string_view value) const;

  Node Parent() const;
  Node FirstChild() const;
  Node LastChild() const;
  Node NextSibling() const;
  Node PreviousSibling() const;
  int ChildCount() const;
  Node ChildAt(int index) const;  // null outside the range
  Document OwnerDocument() const;

  // The first child element, or the first following sibling element, whose
  // qualified name equals name exactly.
  Node FirstChildElement(std::string_view name) const;
  Node NextSiblingElement(std::string_view name) const;

  // Appends child as the last child, moving it from where it was; returns
  // child. Adjacent text nodes are never merged. Raises EDomError for a node
  // of another document, an ancestor of this node, or a node a document
  // cannot hold.
  Node AppendChild(Node child) const;
  // Inserts child before ref (appends when ref is null), as AppendChild.
  Node InsertBefore(Node child, Node ref) const;
  // Creates an element (Document::CreateElement) or a text node and appends
  // it; when it cannot be appended, nothing is left behind.
  Node AppendElement(std::string_view name) const;
  Node AppendText(std::string_view value) const;

 private:
  void* node_ = nullptr;
};

class Document {
 public:
  Document() = default;
  explicit Document(void* doc) : doc_(doc) {}
  explicit operator bool() const { return doc_ != nullptr; }
  void* Handle() const { return doc_; }
  Node AsNode() const { return Node(doc_); }
  Node DocumentElement() const;

  // A new element not yet in the tree (freed with the document when it is
  // never put in). Raises EDomError when name is not a valid XML name without
  // a colon (NCName, XML 1.0 fifth edition) or not valid code page 932;
  // nothing is created then.
  Node CreateElement(std::string_view name) const;
  // Raises EConvertError for text that SetValue refuses.
  Node CreateTextNode(std::string_view value) const;

 private:
  void* doc_ = nullptr;
};

// True for an NCName: an XML 1.0 (fifth edition) Name without ":", given as
// code page 932.
bool IsValidName(std::string_view name);

class DomImplementation {
 public:
  DomImplementation();
  ~DomImplementation();
  DomImplementation(const DomImplementation&) = delete;
  DomImplementation& operator=(const DomImplementation&) = delete;

  Document CreateDocument();
  // Frees every document this implementation created or parsed.
  void FreeAllDocuments();

  // Receives every error report; may raise (a handler that raises ends the
  // operation in progress).
  std::function<void(const ErrorReport&)> OnError;

  struct Rep;
  Rep& Internal() { return *rep_; }

 private:
  std::unique_ptr<Rep> rep_;
};

class Parser {
 public:
  explicit Parser(DomImplementation& dom) : dom_(dom) {}
  // Reads the whole stream into a new document of the implementation, the
  // encoding taken from the document itself; one off the list of
  // doc/xml_documents.md is reported as error 32 (unsupported encoding). A stream that can seek is first
  // read once to the end to check it against the limits, so that a refused
  // document builds nothing; the text is checked again as the parser reads
  // it. A document past a limit raises ELimitError without a call of OnError.
  // On a report, the partial document is freed and OnError receives the first
  // report; when OnError returns, EParserException is raised. A failure of
  // the stream itself is raised as it is.
  Document Parse(TStream& stream, std::string_view uri);

  const xmlkit::Limits& Limits() const { return limits_; }
  void SetLimits(const xmlkit::Limits& limits) { limits_ = limits; }

 private:
  DomImplementation& dom_;
  xmlkit::Limits limits_;
};

class Serializer {
 public:
  // Bound to an implementation for symmetry with the parser; it writes any
  // document handed to it.
  explicit Serializer(DomImplementation&) {}
  // Writes the document with the declaration <?xml version="1.0"
  // encoding="..."?> in that encoding ("Shift_JIS" is code page 932), every
  // line feed as CR LF. Raises EDomError for an encoding off the list,
  // and EConvertError for a text holding a control character but tab, line
  // feed and CR (XML 1.0 cannot hold one), both before writing anything;
  // errors of the stream are raised as they are.
  void Write(Document document, TStream& dest, std::string_view encoding);
};

}  // namespace xmlkit
