// The container ("PXML" header, then one zlib stream):
//
//   offset 0   4 bytes  "PXML", compared as one 32-bit word
//   offset 4   4 bytes  zero (not read)
//   offset 8   8 bytes  size of the XML text, signed, little-endian
//   offset 16  ...      the XML text deflated by zlib at the default level
//
// Loading inflates small text in memory and larger text into a scratch file
// in the work folder, and parses that; saving serializes into a scratch file
// and deflates it behind the header. Scratch files have no name where the
// file system allows it.
#include "lib/xml/UnitXMLTag.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/core/LibFile.h"
#include "lib/core/LibStr.h"
#include "platform/vcl/ZLib.h"
#include "platform/win/Windows.h"

namespace {

constexpr std::int64_t kCopyBufferSize = 61440;
constexpr const char* kScratchPrefix = "XT$";
constexpr const char* kScratchExtension = ".$$$";
// Half-width and ideographic spaces, trimmed before a text is taken for indentation.
constexpr std::string_view kTextBlanks = " \x81\x40";

const std::string& FormatErrorMessage() {
  static const std::string message = win::Utf8ToCp932("XMLファイルの形式に誤りがあります。").value();
  return message;
}

bool IsWhitespaceText(TXMLNode node) {
  if (node.Type() != xmlkit::NodeType::Text) return false;
  const std::string value = node.Value();
  return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

bool HasElementChild(TXMLNode node) {
  for (TXMLNode c = node.FirstChild(); c; c = c.NextSibling())
    if (c.Type() == xmlkit::NodeType::Element) return true;
  return false;
}

// A scratch file in folder, for text that is written, then read back. It has
// no name where the file system allows it, so that it can never be taken for
// a dead run's leftover; otherwise it is named and locked for its whole life,
// which tells a sweep of the work folder that its owner still lives. Closed,
// and a named one deleted, on every path.
class ScratchFile {
 public:
  // Raises EFCreateError naming what (the file the scratch file serves).
  ScratchFile(const std::string& folder, const std::string& what) {
    handle_ = win::CreateAnonymousFileA(folder.c_str());
    if (handle_ != win::INVALID_HANDLE_VALUE) {
      stream_ = std::make_unique<THandleStream>(handle_);
      return;
    }
    const std::string name = CreateTempFile(folder, kScratchPrefix, kScratchExtension);
    if (name.empty()) throw CreateError(what);
    try {
      auto file = std::make_unique<TFileStream>(name, fmCreate | fmShareExclusive);
      if (!win::LockFileEx(file->Handle(), win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY))
        throw CreateError(what);
      stream_ = std::move(file);
    } catch (...) {
      win::DeleteFileA(name.c_str());
      throw;
    }
    name_ = name;
  }
  ~ScratchFile() {
    stream_.reset();
    if (handle_ != win::INVALID_HANDLE_VALUE) win::CloseHandle(handle_);
    if (!name_.empty()) win::DeleteFileA(name_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  TStream& Stream() { return *stream_; }
  static EFCreateError CreateError(const std::string& what) {
    const unsigned code = win::GetLastError();
    return EFCreateError("Cannot create file \"" + what + "\". " + win::SystemErrorMessage(code), code);
  }

 private:
  win::HANDLE handle_ = win::INVALID_HANDLE_VALUE;
  std::string name_;
  std::unique_ptr<TStream> stream_;
};

// Reads a string as a stream: the XML text held in memory.
class TextStream : public TStream {
 public:
  explicit TextStream(std::string_view text) : text_(text) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const auto n = static_cast<size_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(count, Size() - position_)));
    std::memcpy(buffer, text_.data() + position_, n);
    position_ += static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
  }
  std::int64_t Write(const void*, std::int64_t) override { throw EWriteError("Stream write error"); }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? position_
                                                                 : Size();
    position_ = std::clamp<std::int64_t>(base + offset, 0, Size());
    return position_;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(text_.size()); }

 private:
  std::string_view text_;
  std::int64_t position_ = 0;
};

// The load stream is only valid during a load: cleared however the load ends.
struct ClearOnExit {
  TStream*& stream;
  ~ClearOnExit() { stream = nullptr; }
};

std::uint64_t ReadLE(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

EXMLEncryptionFormatError::EXMLEncryptionFormatError() : Exception(FormatErrorMessage()) {}

std::string NameKey(std::string_view Name) {
  if (std::all_of(Name.begin(), Name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(Name);
  auto utf8 = win::Cp932ToUtf8(Name);
  // Bytes that are no code page 932 text keep their own key; 0xFF never
  // occurs in UTF-8, so it cannot meet the key of a real name.
  if (utf8) return std::move(*utf8);
  std::string key(1, '\xFF');
  key.append(Name);
  return key;
}

bool SameName(std::string_view A, std::string_view B) { return A == B || NameKey(A) == NameKey(B); }

std::string FileNameToURI(std::string_view FileName) {
  std::string uri = "file:///";
  for (const char ch : FileName) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
        std::strchr("!'()*-._~", b) != nullptr) {
      uri += ch;
    } else if (b == '\\') {
      uri += '/';
    } else if (b == ':') {
      uri += "%3a";
    } else {
      uri += '%';
      AppendHex(uri, std::string_view(&ch, 1), true);
    }
  }
  return uri;
}

TXMLTag::TXMLTag() {
  loadStream_ = nullptr;
  domImplementation_ = std::make_unique<xmlkit::DomImplementation>();
  document_ = domImplementation_->CreateDocument();
  parser_ = std::make_unique<xmlkit::Parser>(*domImplementation_);
  serializer_ = std::make_unique<xmlkit::Serializer>(*domImplementation_);
  SetIndent(false, "  ");
  InstallErrorHandler();
  SetEncoding("Shift_JIS");
  SetRootName(nullptr);
  textBuffer_.clear();
}

TXMLTag::~TXMLTag() = default;

void TXMLTag::InstallErrorHandler() {
  domImplementation_->OnError = [this](const xmlkit::ErrorReport& report) { HandleError(report); };
}

void TXMLTag::ResetDocument() {
  domImplementation_->FreeAllDocuments();
  document_ = domImplementation_->CreateDocument();
  InstallErrorHandler();
}

void TXMLTag::NewDocument() {
  ResetDocument();
  ForceRoot();
}

void TXMLTag::SetEncoding(std::string_view Name) { encoding_ = std::string(Name); }

void TXMLTag::SetIndent(bool Enabled, std::string_view Text) {
  indentText_ = std::string(Text);
  indent_ = Enabled;
}

void TXMLTag::SetRootName(const char* Name) { rootName_ = Name != nullptr ? Name : "ROOT"; }

TXMLNode TXMLTag::Root() { return FindNode(document_.AsNode(), {rootName_}); }

TXMLNode TXMLTag::ForceRoot() { return ForceNode(document_.AsNode(), {rootName_}); }

namespace {

std::string FilePart(std::string_view FileName) {
  const std::string uri = FileNameToURI(FileName);
  return uri.substr(uri.rfind('/') + 1);
}

// The recorded size of a container's text, checked before anything is
// inflated: the header alone proves nothing, so a size past the limit is
// refused at once and memory grows only as inflated data arrives.
std::int64_t ContainerTextSize(const unsigned char* header, const xmlkit::Limits& limits, std::string_view FileName) {
  const auto size = static_cast<std::int64_t>(ReadLE(header + 8, 8));
  if (size <= 0) throw EXMLEncryptionFormatError();
  if (size > limits.maxTextSize)
    throw xmlkit::ELimitError("The document " + FilePart(FileName) + " is refused: its container records " +
                              std::to_string(size) + " bytes of XML text, more than " +
                              std::to_string(limits.maxTextSize) + " bytes.");
  return size;
}

// Inflates Size bytes of text from Source (just behind the header): into
// Memory, which grows only as the data arrives, when Size is at most
// MemoryLimit, else into a scratch file in the work folder that File then
// holds. Damaged or short data raises EXMLEncryptionFormatError; a scratch
// file that cannot be made raises EFCreateError.
void Inflate(TXMLTag& tag, TStream& Source, std::int64_t Size, std::int64_t MemoryLimit, std::string& Memory,
             std::unique_ptr<ScratchFile>& File) {
  try {
    TDecompressionStream zlib(Source);
    if (Size > MemoryLimit) {
      File = std::make_unique<ScratchFile>(WorkFolder(), WorkFolder());
      tag.CopyStream(zlib, File->Stream(), Size);
      return;
    }
    std::vector<char> buffer(static_cast<size_t>(std::min(Size, kCopyBufferSize)));
    for (std::int64_t remaining = Size; remaining > 0;) {
      const std::int64_t n = std::min<std::int64_t>(remaining, static_cast<std::int64_t>(buffer.size()));
      zlib.ReadBuffer(buffer.data(), n);
      Memory.append(buffer.data(), static_cast<size_t>(n));
      remaining -= n;
    }
  } catch (const EFCreateError&) {
    throw;
  } catch (...) {
    throw EXMLEncryptionFormatError();
  }
}

}  // namespace

void TXMLTag::SetLimits(const xmlkit::Limits& Limits) { parser_->SetLimits(Limits); }

const xmlkit::Limits& TXMLTag::Limits() const { return parser_->Limits(); }

void TXMLTag::LoadFromFile(std::string_view FileName, std::uint16_t Mode) {
  ResetDocument();
  const ClearOnExit clearLoadStream{loadStream_};

  TFileStream source(FileName, Mode);
  unsigned char header[kContainerHeaderSize];
  source.ReadBuffer(header, sizeof header);
  const std::string uri = FileNameToURI(FileName);
  if (ReadLE(header, 4) != kContainerMagic) {
    source.SetPosition(0);
    loadStream_ = &source;
    document_ = parser_->Parse(source, uri);
    return;
  }
  // Small text is inflated in memory, so that loading needs no room in the
  // work folder.
  const std::int64_t size = ContainerTextSize(header, Limits(), FileName);
  std::string memory;
  std::unique_ptr<ScratchFile> file;
  Inflate(*this, source, size, memoryTextSize_, memory, file);
  TextStream text(memory);
  TStream& toParse = file ? file->Stream() : text;
  toParse.SetPosition(0);
  loadStream_ = &toParse;
  document_ = parser_->Parse(toParse, uri);
}

std::string TXMLTag::ReadXMLText(TStream& Source, std::string_view FileName) {
  std::string text;
  char chunk[kContainerHeaderSize];
  std::int64_t got = 0;
  for (std::int64_t n; got < kContainerHeaderSize && (n = Source.Read(chunk + got, kContainerHeaderSize - got)) > 0;)
    got += n;
  const auto* header = reinterpret_cast<const unsigned char*>(chunk);
  if (got == kContainerHeaderSize && ReadLE(header, 4) == kContainerMagic) {
    const std::int64_t size = ContainerTextSize(header, Limits(), FileName);
    std::unique_ptr<ScratchFile> none;
    Inflate(*this, Source, size, size, text, none);
    return text;
  }
  text.assign(chunk, static_cast<size_t>(got));
  std::vector<char> buffer(static_cast<size_t>(kCopyBufferSize));
  for (std::int64_t n; (n = Source.Read(buffer.data(), kCopyBufferSize)) > 0;) {
    if (static_cast<std::int64_t>(text.size()) + n > Limits().maxTextSize)
      throw xmlkit::ELimitError("The document " + FilePart(FileName) + " is refused: more than " +
                                std::to_string(Limits().maxTextSize) + " bytes of XML text.");
    text.append(buffer.data(), static_cast<size_t>(n));
  }
  return text;
}

void TXMLTag::LoadFromXMLText(std::string_view Text, std::string_view FileName) {
  ResetDocument();
  const ClearOnExit clearLoadStream{loadStream_};
  TextStream text(Text);
  loadStream_ = &text;
  document_ = parser_->Parse(text, FileNameToURI(FileName));
}

void TXMLTag::SaveToFile(std::string_view FileName) {
  const std::string destination(FileName);
  // The container goes to a new file that replaces the destination only when
  // complete: a failure or a crash midway leaves the previous file as it was.
  TReplacingFileStream out(destination, kScratchPrefix);
  WriteContainer(out, destination, &out);
}

void TXMLTag::SaveToStream(TStream& Dest, std::string_view FileName) { WriteContainer(Dest, std::string(FileName)); }

void TXMLTag::WriteContainer(TStream& out, const std::string& destination, TReplacingFileStream* replaceWith) {
  IndentNodes(Root(), 0);
  ScratchFile scratch(WorkFolder(), destination);
  TStream& text = scratch.Stream();
  serializer_->Write(document_, text, encoding_);
  const std::int64_t size = text.Position();
  text.SetPosition(0);

  unsigned char header[kContainerHeaderSize] = {'P', 'X', 'M', 'L', 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) header[8 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (8 * i));
  out.WriteBuffer(header, sizeof header);
  {
    TCompressionStream zlib(-1, out);
    if (size > 0) CopyStream(text, zlib, size);
    zlib.Finish();
  }
  // Committed before the scratch file is closed: freeing the scratch file is
  // then no part of what the commit's flushes wait for.
  if (replaceWith != nullptr) replaceWith->Commit();
}

std::int64_t TXMLTag::CopyStream(TStream& Source, TStream& Dest, std::int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  if (Count <= 0) return Count;
  std::vector<char> buffer(static_cast<size_t>(std::min(Count, kCopyBufferSize)));
  for (std::int64_t remaining = Count; remaining > 0;) {
    const std::int64_t n = std::min<std::int64_t>(remaining, static_cast<std::int64_t>(buffer.size()));
    Source.ReadBuffer(buffer.data(), n);
    Dest.WriteBuffer(buffer.data(), n);
    remaining -= n;
  }
  return Count;
}

void TXMLTag::IndentNodes(TXMLNode Node, std::int32_t Depth) {
  if (!indent_ || !Node) return;
  // Each level walks a chain of siblings; an explicit stack keeps deep
  // documents off the call stack.
  struct Level {
    TXMLNode next;
    TXMLNode parent;
    std::int32_t depth;
    std::string line;  // line feed and the indentation of this depth
  };
  std::vector<Level> stack;
  auto enter = [&](TXMLNode first, std::int32_t depth) {
    std::string line(1, '\n');
    line += RepeatText(indentText_, depth);
    stack.push_back({first, first.Parent(), depth, std::move(line)});
  };
  enter(Node, Depth);
  while (!stack.empty()) {
    Level& level = stack.back();
    const TXMLNode s = level.next;
    if (!s) {
      stack.pop_back();
      continue;
    }
    level.next = s.NextSibling();
    if (s.Type() == xmlkit::NodeType::Element) {
      if (level.parent.Type() == xmlkit::NodeType::Element) {
        TXMLNode w = s.PreviousSibling();
        if (!IsWhitespaceText(w)) w = level.parent.InsertBefore(s.OwnerDocument().CreateTextNode(""), s);
        w.SetValue(level.line);
      }
      if (HasElementChild(s)) {
        TXMLNode w = s.LastChild();
        if (!IsWhitespaceText(w)) w = s.AppendText("");
        w.SetValue(level.line);
      }
    }
    const std::int32_t depth = level.depth;
    if (TXMLNode child = s.FirstChild()) enter(child, depth + 1);
  }
}

void TXMLTag::HandleError(const xmlkit::ErrorReport& Report) {
  const char* severity = Report.severity == xmlkit::ErrorReport::Warning ? "Warning"
                         : Report.severity == xmlkit::ErrorReport::Error ? "Error"
                                                                         : "Fatal Error";
  const size_t slash = Report.uri.rfind('/');
  const std::string file = slash == std::string::npos ? Report.uri : Report.uri.substr(slash + 1);
  std::string position;
  if (Report.endLine != -1) {
    char buffer[64];
    if (Report.startLine == Report.endLine && Report.startColumn == Report.endColumn)
      std::snprintf(buffer, sizeof buffer, "%d:%d", Report.endLine, Report.endColumn);
    else if (Report.startLine == Report.endLine)
      std::snprintf(buffer, sizeof buffer, "%d:%d-%d", Report.endLine, Report.startColumn, Report.endColumn);
    else
      std::snprintf(buffer, sizeof buffer, "%d:%d-%d:%d", Report.startLine, Report.startColumn, Report.endLine,
                    Report.endColumn);
    position = buffer;
  }
  std::string node;
  if (Report.hasDeclaration)
    node = " -- AS-NodeName: " + Report.declarationName;
  else if (Report.hasNode)
    node = " -- NodeName: " + Report.nodeName;
  const std::string code = "Error #" + std::to_string(Report.code);
  std::string message = std::string("[") + severity + "] " + file;
  if (!position.empty()) message += "(" + position + ")";
  message += ": " + code + node;
  throw xmlkit::EParserException(message);
}

std::string TXMLTag::StripTagPrefix(std::string_view Name, std::string_view Removable) {
  std::string kept;
  size_t i = 0;
  for (; i < Name.size() && i < 2; ++i) {
    const char c = Name[i];
    if (c != '%' && c != '/') break;
    if (Removable.find(c) == std::string_view::npos) kept += c;
  }
  kept.append(Name.substr(i));
  return kept;
}

TXMLNode TXMLTag::FindNode(TXMLNode Node, const TNamePath& Path) {
  TXMLNode current = Node;
  for (const std::string& name : Path) {
    if (!current) break;
    const std::string n = StripTagPrefix(name, "%");
    current = n.empty() ? TXMLNode() : current.FirstChildElement(n);
  }
  return current;
}

TXMLNode TXMLTag::NextNode(TXMLNode Node) { return Node ? Node.NextSiblingElement(Node.Name()) : TXMLNode(); }

const char* TXMLTag::GetText(TXMLNode Node, std::string_view Name) {
  const std::string n = StripTagPrefix(Name, "%");
  const TXMLNode target = n.empty() ? Node : FindNode(Node, {n});
  if (!target) return nullptr;
  std::string result;
  for (TXMLNode c = target.FirstChild(); c; c = c.NextSibling()) {
    if (c.Type() != xmlkit::NodeType::Text) continue;
    std::string value = c.Value();
    if (TrimChars(value, kTextBlanks) == "\n") continue;
    result = std::move(value);
    break;
  }
  textBuffer_ = std::move(result);
  return textBuffer_.c_str();
}

void TXMLTag::ReadString(TXMLNode Node, std::string_view Name, std::string& Value, std::string_view Default) {
  const char* text = GetText(Node, Name);
  Value = text != nullptr ? std::string(text) : std::string(Default);
}

std::int32_t TXMLTag::ReadInteger(TXMLNode Node, std::string_view Name, std::int32_t Default) {
  const char* text = GetText(Node, Name);
  return text != nullptr ? TextToInt(text) : Default;
}

TXMLNode TXMLTag::WriteText(TXMLNode Parent, const char* Text, std::string_view Name) {
  return Text != nullptr ? WriteTextOf(Parent, std::string_view(Text), Name) : WriteTextOf(Parent, std::nullopt, Name);
}

TXMLNode TXMLTag::WriteTextOf(TXMLNode Parent, std::optional<std::string_view> Text, std::string_view Name) {
  const std::string n = StripTagPrefix(Name, "%");
  TXMLNode target;
  if (!n.empty()) {
    target = FindNode(Parent, {n});
    if (!target) target = Parent.AppendElement(n);
  } else {
    target = Parent;
    if (!target) return target;
  }
  if (Text) {
    TXMLNode textNode;
    for (TXMLNode c = target.FirstChild(); c && !textNode; c = c.NextSibling())
      if (c.Type() == xmlkit::NodeType::Text) textNode = c;
    if (textNode)
      textNode.SetValue(*Text);
    else
      target.AppendText(*Text);
  }
  return target;
}

TXMLNode TXMLTag::WriteString(TXMLNode Parent, std::string_view Text, std::string_view Name) {
  return WriteTextOf(Parent, Text, Name);
}

TXMLNode TXMLTag::WriteInteger(TXMLNode Parent, std::int32_t Value, std::string_view Name) {
  return WriteTextOf(Parent, IntToText(Value), Name);
}

TXMLNode TXMLTag::ForceNode(TXMLNode Node, const TNamePath& Path) {
  if (!Node) return Node;
  TXMLNode current = Node;
  for (const std::string& name : Path) {
    const std::string n = StripTagPrefix(name, "%");
    TXMLNode child = n.empty() ? TXMLNode() : current.FirstChildElement(n);
    if (!child) child = WriteText(current, nullptr, n);
    current = child;
  }
  return current;
}

TXMLNode TXMLTag::AddNode(TXMLNode Parent, const char* Text, std::string_view Name) {
  return Text != nullptr ? AddNodeOf(Parent, std::string_view(Text), Name) : AddNodeOf(Parent, std::nullopt, Name);
}

TXMLNode TXMLTag::AddNodeOf(TXMLNode Parent, std::optional<std::string_view> Text, std::string_view Name) {
  const std::string n = StripTagPrefix(Name, "%");
  TXMLNode result;
  if (!n.empty()) {
    result = Parent.AppendElement(n);
  } else {
    result = Parent;
    if (!result) return result;
  }
  if (Text) result.AppendText(*Text);
  return result;
}

TXMLNode TXMLTag::AddString(TXMLNode Parent, std::string_view Text, std::string_view Name) {
  return AddNodeOf(Parent, Text, Name);
}

TXMLNode TXMLTag::AddNodePath(TXMLNode Node, const TNamePath& Path) {
  if (!Node) return Node;
  TXMLNode current = Node;
  for (size_t i = 0; i < Path.size(); ++i) {
    const std::string n = StripTagPrefix(Path[i], "%");
    if (i + 1 < Path.size()) {
      TXMLNode child = n.empty() ? TXMLNode() : current.FirstChildElement(n);
      current = child ? child : WriteText(current, nullptr, n);
    } else {
      current = AddNode(current, nullptr, n);
    }
  }
  return current;
}
