// TXMLTag: the system's XML document object. It holds one document, reads it
// from plain XML or from the compressed "PXML" container, saves it always as
// a container, and offers the whole vocabulary with which the system finds,
// reads and writes elements by name (a leading "%" of a name is dropped).
//
// Names and texts are code page 932 byte strings. Nodes handed out are
// borrowed: they stay valid until the document is replaced (ResetDocument,
// NewDocument, LoadFromFile, a tag-text load) or the object is destroyed.
// One thread at a time.
//
// Errors: nothing is swallowed. Every report of the XML kit becomes
// xmlkit::EParserException with the message HandleError builds; a damaged
// container raises EXMLEncryptionFormatError; a document that would cost more
// than the limits raises xmlkit::ELimitError; stream and file errors pass as
// they are. After a failed load the document is empty, without a root. A
// zero byte is refused with EConvertError where text would be set, the text
// node left as it was. Other control characters are held, as tag text holds
// them, but XML 1.0 cannot hold them (but tab, line feed and CR): SaveToFile
// refuses such a document with EConvertError and writes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Streams.h"
#include "platform/xml/XmlKit.h"

using TXMLNode = xmlkit::Node;
using TNamePath = std::vector<std::string>;

// A container whose compressed data is damaged, short, or of recorded size 0.
class EXMLEncryptionFormatError : public Exception {
 public:
  EXMLEncryptionFormatError();
};

// The container's magic, "PXML", read as one little-endian 32-bit word.
inline constexpr std::uint32_t kContainerMagic = 0x4C4D5850;
inline constexpr int kContainerHeaderSize = 16;

class TXMLTag {
 public:
  TXMLTag();
  virtual ~TXMLTag();
  TXMLTag(const TXMLTag&) = delete;
  TXMLTag& operator=(const TXMLTag&) = delete;

  // --- the object -----------------------------------------------------------
  virtual void InstallErrorHandler();
  // Frees every document and starts an empty one (no root element).
  virtual void ResetDocument();
  // An empty document holding one empty root element named RootName.
  void NewDocument();
  void SetEncoding(std::string_view Name);
  void SetIndent(bool Enabled, std::string_view Text);
  // nullptr restores "ROOT".
  void SetRootName(const char* Name);

  TXMLNode Root();
  TXMLNode ForceRoot();

  // Replaces the document by the file's: a container when the file starts
  // with "PXML", plain XML otherwise. Mode is a TFileStream open mode. A
  // document past Limits() raises xmlkit::ELimitError, a container that
  // records more text than Limits().maxTextSize before anything is inflated.
  void LoadFromFile(std::string_view FileName, std::uint16_t Mode = fmOpenRead | fmShareDenyNone);
  // The XML text Source holds from its position on: what a container
  // inflates to, or the bytes themselves (of any length). Held in memory,
  // never more than Limits().maxTextSize; raises as LoadFromFile does.
  // FileName names the source in messages.
  std::string ReadXMLText(TStream& Source, std::string_view FileName);
  // Replaces the document by plain XML text held in memory, as LoadFromFile
  // would read it from a file named FileName, but without its 16-byte minimum.
  void LoadFromXMLText(std::string_view Text, std::string_view FileName);
  // What a load may cost (xmlkit::Limits has the defaults).
  const xmlkit::Limits& Limits() const;
  void SetLimits(const xmlkit::Limits& Limits);
  // A container whose text is at most this size (1 MiB unless set) is
  // inflated in memory, a larger one into a scratch file in the work folder,
  // so that memory does not grow with the text.
  void SetMemoryTextSize(std::int64_t Size) { memoryTextSize_ = Size; }
  // Writes the document as a container. The destination is replaced only by
  // a complete file: on any failure the previous file stays as it was.
  void SaveToFile(std::string_view FileName);
  // Writes the document as a container at Dest's position; FileName names
  // the destination in messages.
  void SaveToStream(TStream& Dest, std::string_view FileName);
  // Copies Count bytes (all of Source, from its start, when Count is 0)
  // through one buffer of at most 61440 bytes; returns the count.
  std::int64_t CopyStream(TStream& Source, TStream& Dest, std::int64_t Count);
  // Puts whitespace text nodes before elements so that each element starts on
  // a line of its own, indented by IndentText per level. Only when Indent.
  void IndentNodes(TXMLNode Node, std::int32_t Depth);
  // Raises xmlkit::EParserException with the system's message layout.
  [[noreturn]] void HandleError(const xmlkit::ErrorReport& Report);

  // --- navigation and editing -------------------------------------------------
  // Drops "%" and "/" (those in Removable) among the first two characters.
  static std::string StripTagPrefix(std::string_view Name, std::string_view Removable);
  TXMLNode FindNode(TXMLNode Node, const TNamePath& Path);
  TXMLNode NextNode(TXMLNode Node);
  // The first text of the element (Node itself, or its child Name) that is
  // not indentation; nullptr for a missing element. The result lives in
  // TextBuffer until the next GetText.
  const char* GetText(TXMLNode Node, std::string_view Name = {});
  void ReadString(TXMLNode Node, std::string_view Name, std::string& Value, std::string_view Default);
  std::int32_t ReadInteger(TXMLNode Node, std::string_view Name, std::int32_t Default);
  // Finds or creates the element and sets its first text node (Text nullptr:
  // no text change). REQUIRES: Parent not null when Name is not empty.
  TXMLNode WriteText(TXMLNode Parent, const char* Text, std::string_view Name = {});
  TXMLNode WriteString(TXMLNode Parent, std::string_view Text, std::string_view Name = {});
  TXMLNode WriteInteger(TXMLNode Parent, std::int32_t Value, std::string_view Name = {});
  TXMLNode ForceNode(TXMLNode Node, const TNamePath& Path);
  // Always appends a new element (and a new text node when Text is given).
  TXMLNode AddNode(TXMLNode Parent, const char* Text, std::string_view Name = {});
  TXMLNode AddString(TXMLNode Parent, std::string_view Text, std::string_view Name = {});
  TXMLNode AddNodePath(TXMLNode Node, const TNamePath& Path);

  // --- tag text ---------------------------------------------------------------
  // Tag text is the "%"-tag line form in which documents live in memo fields
  // (doc/tag_text.md). The reader reports no syntax errors; a tag that is no
  // valid element name raises xmlkit::EDomError and leaves the document as
  // far as it was built.
  //
  // Splits Text at CR LF, lone CR and lone LF (a break at the very end starts
  // no further line) and reads the lines.
  void LoadFromText(std::string_view Text);
  // Reads the lines; returns the number of child nodes of the root.
  std::int32_t LoadFromLines(const std::vector<std::string>& Lines);
  // Replaces the document by the one the lines describe.
  void ParseTagLines(const std::vector<std::string>& Lines);
  // True for the empty value and the six row-type keywords.
  static bool IsLineTypeKeyword(std::string_view Value);

  // The lines of SaveToLines, each followed by CR LF.
  std::string SaveToText();
  // Empties Lines and writes the document into it; returns the line count.
  std::int32_t SaveToLines(std::vector<std::string>& Lines);
  // Appends the lines for Node and its subtree; ParentTag is the tag the
  // parent passes down ("" for the document).
  void WriteTagLines(std::vector<std::string>& Lines, TXMLNode Node, std::string_view ParentTag);
  // Text split at CR LF, lone CR and lone LF, joined with CR LF, no break at the end.
  static std::string JoinTextLines(std::string_view Text);

  // --- fields -----------------------------------------------------------------
  xmlkit::DomImplementation& DomImplementation() { return *domImplementation_; }
  xmlkit::Document Document() const { return document_; }
  const std::string& IndentText() const { return indentText_; }
  bool Indent() const { return indent_; }
  const std::string& Encoding() const { return encoding_; }
  const std::string& RootName() const { return rootName_; }
  const std::string& TextBuffer() const { return textBuffer_; }
  TStream* LoadStream() const { return loadStream_; }

 private:
  // A ReplaceWith given is Dest itself, committed while the scratch file is
  // still open.
  void WriteContainer(TStream& Dest, const std::string& FileName, TReplacingFileStream* ReplaceWith = nullptr);
  // WriteText and AddNode with the text as a view, so that no byte is lost.
  TXMLNode WriteTextOf(TXMLNode Parent, std::optional<std::string_view> Text, std::string_view Name);
  TXMLNode AddNodeOf(TXMLNode Parent, std::optional<std::string_view> Text, std::string_view Name);

  std::unique_ptr<xmlkit::DomImplementation> domImplementation_;
  xmlkit::Document document_;
  std::unique_ptr<xmlkit::Parser> parser_;
  std::unique_ptr<xmlkit::Serializer> serializer_;
  std::string indentText_;
  bool indent_ = false;
  std::string encoding_;
  std::string rootName_;
  std::string textBuffer_;
  TStream* loadStream_ = nullptr;
  std::int64_t memoryTextSize_ = std::int64_t{1} << 20;
};

// The form in which the DOM compares an element name: code page 932 gives
// some characters two codes (the NEC-selected and the IBM extensions), which
// stand for one Unicode character. ASCII names are their own key; bytes that
// are no code page 932 text get a key no real name has.
std::string NameKey(std::string_view Name);
// True when the two names stand for the same element name.
bool SameName(std::string_view A, std::string_view B);

// The source URI the loader gives the parser for a file name: "file:///",
// then each byte of the name, letters, digits and !'()*-._~ as they are, "\"
// as "/", ":" as "%3a", any other byte as "%" and two upper-case hex digits.
std::string FileNameToURI(std::string_view FileName);
