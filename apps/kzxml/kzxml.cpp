// kzxml: shows and converts the XML files of the system, its compressed
// containers and the tag text of its memo fields. Inputs are never written;
// an output file appears only when the conversion succeeded. Every input but
// tag text is loaded as a document first, so that what is neither a
// container nor well-formed XML is refused, never copied.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/LibFile.h"
#include "lib/xml/UnitXMLTag.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/ZLib.h"
#include "platform/win/File.h"
#include "platform/win/Windows.h"

namespace {

constexpr const char* kUsage =
    "usage: kzxml COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "  show [--utf8|--raw] FILE      print an XML file or a PXML container as XML text\n"
    "  pack XML CONTAINER            save an XML file as a PXML container\n"
    "  unpack CONTAINER XML          write out the XML text that a container holds\n"
    "  totext [--utf8|--raw] [--lossy] IN [OUT]\n"
    "                                XML file or container to tag text\n"
    "  fromtext [--utf8|--raw] IN [OUT]\n"
    "                                tag text to XML text\n"
    "  help, -h, --help              this text\n"
    "  -V, --version                 the version\n"
    "\n"
    "Options may stand anywhere; after \"--\" every argument is an operand. IN and\n"
    "OUT may be \"-\" for standard input and output; OUT defaults to standard\n"
    "output. Text is Shift_JIS (code page 932) as the system keeps it. --utf8 converts\n"
    "text to UTF-8 (tag text read by fromtext is then taken as UTF-8); --raw keeps\n"
    "the bytes; without either, output to a terminal is converted. totext refuses a\n"
    "document that tag text cannot hold whole (repeated names outside the\n"
    "repeatable list, attributes, comments), naming the first element it would\n"
    "lose; --lossy writes the tag text all the same.\n";

// A wrong command line: main prints the message with the usage and returns 2, where other failures
// return 1.
struct UsageError {
  std::string message;
};

// Messages of the system are code page 932; the terminal speaks UTF-8.
std::string ForTerminal(const std::string& cp932) {
  auto utf8 = win::Cp932ToUtf8(cp932);
  return utf8 ? *utf8 : cp932;
}

// Turns a name from the command line into the code page 932 form that the file streams take. A
// name that does not fit is refused, since a substitute character could name another file.
std::string Path(const std::string& arg) {
  auto cp932 = win::Utf8ToCp932(arg);
  if (!cp932) throw EConvertError("The name " + arg + " cannot be represented in code page 932.");
  return *cp932;
}

enum class TextMode { Auto, Utf8, Raw };

// Auto converts only when the output is a console. Into a file or a pipe the text keeps code page
// 932, so redirecting a command changes its bytes unless --utf8 or --raw is given.
bool WantsUtf8(TextMode mode, bool toStdout) {
  if (mode == TextMode::Auto) return toStdout && win::IsConsoleHandle(win::GetStdHandle(win::STD_OUTPUT_HANDLE));
  return mode == TextMode::Utf8;
}

// An input may be a pipe or a device, which says nothing of its size: read
// within the limit that XML text has.
std::string ReadAll(TStream& in, const std::string& name, std::int64_t limit) {
  std::string data;
  char buffer[65536];
  for (std::int64_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) {
    if (static_cast<std::int64_t>(data.size()) + n > limit)
      throw Exception("The input " + name + " is refused: more than " + std::to_string(limit) + " bytes of tag text.");
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// The output: standard output, or a new file that replaces the destination
// only on Commit; a device or a pipe that the user names is written as it
// stands.
class Output {
 public:
  Output(const std::string& name, win::HANDLE input) {
    if (name.empty() || name == "-") {
      stream_ = std::make_unique<THandleStream>(win::GetStdHandle(win::STD_OUTPUT_HANDLE));
      return;
    }
    target_ = Path(name);
    if (input != win::INVALID_HANDLE_VALUE) RefuseSameFile(input);
    stream_ = std::make_unique<TReplacingFileStream>(target_, "KZX", win::ReplacingFile::Special::kWrittenInto);
  }

  TStream& Stream() { return *stream_; }
  bool ToStdout() const { return target_.empty(); }

  void Commit() {
    // A non-empty target_ means that the constructor made a TReplacingFileStream, which is what
    // makes the cast valid. For standard output there is nothing to commit.
    if (!target_.empty()) static_cast<TReplacingFileStream&>(*stream_).Commit();
  }

 private:
  void RefuseSameFile(win::HANDLE input) {
    // Only a regular file can be both: opening what else is there could wait.
    win::HANDLE existing = win::CreateFileA(target_.c_str(), win::GENERIC_READ, win::OPEN_EXISTING);
    if (existing == win::INVALID_HANDLE_VALUE) return;
    win::BY_HANDLE_FILE_INFORMATION a, b;
    const bool same = win::GetFileInformationByHandle(existing, &a) && win::GetFileInformationByHandle(input, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    win::CloseHandle(existing);
    if (same) throw Exception("The output \"" + target_ + "\" is the input file; it is never overwritten.");
  }

  std::string target_;
  std::unique_ptr<TStream> stream_;
};

// An input: a file, or standard input. A file the user names may be a pipe
// or a device, as standard input may; what is read stays within the limits.
class Input {
 public:
  explicit Input(const std::string& name) {
    if (name == "-") {
      name_ = name;
      stream_ = std::make_unique<THandleStream>(win::GetStdHandle(win::STD_INPUT_HANDLE));
    } else {
      name_ = Path(name);
      file_.Reset(win::CreateFileA(name_.c_str(), win::GENERIC_READ, win::OPEN_EXISTING, win::FILE_FLAG_ANY_FILE_TYPE));
      if (!file_.Valid()) {
        const unsigned code = win::GetLastError();
        throw EFOpenError("Cannot open file \"" + name_ + "\". " + win::SystemErrorMessage(code), code);
      }
      stream_ = std::make_unique<THandleStream>(file_.Get());
    }
  }
  // In Windows form ("/" is never a code page 932 trail byte), so that
  // messages name the file, not its whole path.
  std::string Name() const {
    std::string name = name_;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
  }
  TStream& Stream() { return *stream_; }
  // The named file's handle; none for standard input.
  win::HANDLE FileForIdentity() const { return file_.Get(); }

 private:
  std::string name_;
  win::File file_;
  std::unique_ptr<TStream> stream_;
};

// The library's report of a parse error gives its position and number; for
// a person the parser's own words follow on the same line.
class Document : public TXMLTag {
 public:
  void InstallErrorHandler() override {
    DomImplementation().OnError = [this](const xmlkit::ErrorReport& report) {
      try {
        HandleError(report);
      } catch (const xmlkit::EParserException& e) {
        if (report.text.empty()) throw;
        // libxml2's text is UTF-8 and may quote the document.
        auto words = win::Utf8ToCp932(report.text);
        if (!words) {
          words = report.text;
          for (char& c : *words)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
        throw xmlkit::EParserException(e.Message() + ": " + *words);
      }
    };
  }
};

// Reads the input's XML text (a container's is inflated) and loads it into
// tag, so that what is neither a container nor well-formed XML is refused
// with the parser's message; returns the text.
std::string Load(TXMLTag& tag, Input& in) {
  // The text is returned as it was read, not written anew from the document. Show and Unpack can
  // thus pass on the exact bytes, while parsing only decides whether they are accepted.
  std::string text = tag.ReadXMLText(in.Stream(), in.Name());
  tag.LoadFromXMLText(text, in.Name());
  return text;
}

// The reader of the output went away (kzxml ... | head). Where SIGPIPE is
// not ignored it has ended the program already, as it ends cat.
struct ClosedPipe {};

bool PipeClosed() {
  const win::DWORD error = win::GetLastError();
#ifdef _WIN32
  // ERROR_BROKEN_PIPE, ERROR_NO_DATA, and ERROR_PIPE_NOT_CONNECTED (Wine's).
  return error == 109 || error == 232 || error == 233;
#else
  return error == win::ErrorFromErrno(EPIPE);
#endif
}

void Write(TStream& out, const std::string& bytes) {
  win::SetLastError(win::ERROR_SUCCESS);
  try {
    out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  } catch (const EWriteError&) {
    if (PipeClosed()) throw ClosedPipe{};
    throw;
  }
}

// Writes the loaded document anew in the given encoding, so the layout may differ from the text it
// came from.
std::string Serialize(TXMLTag& tag, const char* encoding) {
  TStringStream out;
  xmlkit::Serializer(tag.DomImplementation()).Write(tag.Document(), out, encoding);
  return out.DataString();
}

int Show(TextMode mode, const std::string& file) {
  Input in(file);
  Output out("-", win::INVALID_HANDLE_VALUE);
  Document tag;
  const std::string text = Load(tag, in);
  Write(out.Stream(), WantsUtf8(mode, true) ? Serialize(tag, "UTF-8") : text);
  return 0;
}

int Pack(const std::string& xml, const std::string& container) {
  Input in(xml);
  Output out(container, in.FileForIdentity());
  Document tag;
  Load(tag, in);
  tag.SaveToStream(out.Stream(), out.ToStdout() ? "-" : Path(container));
  out.Commit();
  return 0;
}

int Unpack(const std::string& container, const std::string& xml) {
  Input in(container);
  Output out(xml, in.FileForIdentity());
  Document tag;
  Write(out.Stream(), Load(tag, in));
  out.Commit();
  return 0;
}

// An element, for a message: its path from the document, each step with its
// place among the siblings of its name when there are several.
std::string Describe(TXMLNode element) {
  if (element.Type() != xmlkit::NodeType::Element)
    return "what the document holds outside its root element (a comment, an instruction or a document type)";
  std::string path;
  int last = 0;
  for (TXMLNode n = element; n.Type() == xmlkit::NodeType::Element; n = n.Parent()) {
    int place = 0, count = 0;
    for (TXMLNode s = n.Parent().FirstChildElement(n.Name()); s; s = s.NextSiblingElement(n.Name())) {
      ++count;
      if (s == n) place = count;
    }
    if (n == element) last = count;
    const std::string step = count > 1 ? n.Name() + "[" + std::to_string(place) + "]" : n.Name();
    path = path.empty() ? step : step + "/" + path;
  }
  std::string text = "the element " + path;
  if (last > 1) text += " (" + std::to_string(last) + " elements of that name there)";
  return text;
}

// The first element of original that the document read back from its tag
// text does not give again, in document order: the element itself, or the
// one that holds the text, comment or other node that differs.
TXMLNode FirstLoss(TXMLTag& original, TXMLTag& back) {
  const auto same = [](TXMLNode a, TXMLNode b) {
    return a.Type() == b.Type() && a.Name() == b.Name() && a.Value() == b.Value();
  };
  struct Level {
    TXMLNode parent, a, b;  // the parent in original, and the next children of both
  };
  std::vector<Level> stack{
      {original.Document().AsNode(), original.Document().AsNode().FirstChild(), back.Document().AsNode().FirstChild()}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (!level.a && !level.b) {
      stack.pop_back();
      continue;
    }
    if (!level.a || !level.b || !same(level.a, level.b))
      return level.a && level.a.Type() == xmlkit::NodeType::Element ? level.a : level.parent;
    const TXMLNode a = level.a, b = level.b;
    level.a = a.NextSibling();
    level.b = b.NextSibling();
    if (a.Type() == xmlkit::NodeType::Element) stack.push_back({a, a.FirstChild(), b.FirstChild()});
  }
  // Something the walk does not see, attributes say: the root element holds it.
  const TXMLNode root = original.Document().DocumentElement();
  return root ? root : original.Document().AsNode();
}

// Tag text holds one value per name outside its repeatable list, and no
// attributes or comments: unless the user asks for the lossy form, the text
// is given only when reading it back gives the document that SaveToFile would
// write, byte for byte.
void RefuseLoss(Document& tag, const std::string& text, const std::string& inName) {
  Document back;
  back.LoadFromText(text);
  if (Serialize(tag, "Shift_JIS") == Serialize(back, "Shift_JIS")) return;
  throw Exception("Tag text cannot hold all of " + inName + ": " + Describe(FirstLoss(tag, back)) +
                  " would not come back from it. --lossy writes the tag text all the same.");
}

int ToText(TextMode mode, bool lossy, const std::string& inName, const std::string& outName) {
  Input in(inName);
  Output out(outName, in.FileForIdentity());
  Document tag;
  Load(tag, in);
  std::string text = tag.SaveToText();
  if (!lossy) RefuseLoss(tag, text, in.Name());
  if (WantsUtf8(mode, out.ToStdout())) {
    auto utf8 = win::Cp932ToUtf8(text);
    if (!utf8) throw EConvertError("The tag text is not valid code page 932.");
    text = std::move(*utf8);
  }
  Write(out.Stream(), text);
  out.Commit();
  return 0;
}

int FromText(TextMode mode, const std::string& inName, const std::string& outName) {
  Input in(inName);
  Output out(outName, in.FileForIdentity());
  Document tag;
  std::string text = ReadAll(in.Stream(), in.Name(), tag.Limits().maxTextSize);
  if (mode == TextMode::Utf8) {
    auto cp932 = win::Utf8ToCp932(text);
    if (!cp932) throw EConvertError("The tag text holds characters that code page 932 cannot represent.");
    text = std::move(*cp932);
  }
  tag.LoadFromText(text);
  Write(out.Stream(), Serialize(tag, WantsUtf8(mode, out.ToStdout()) ? "UTF-8" : "Shift_JIS"));
  out.Commit();
  return 0;
}

int Run(int argc, char** argv) {
  enum { kUtf8 = 256, kRaw, kLossy };
  static const option kOptions[] = {{"utf8", no_argument, nullptr, kUtf8},   {"raw", no_argument, nullptr, kRaw},
                                    {"lossy", no_argument, nullptr, kLossy}, {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},  {nullptr, 0, nullptr, 0}};
  TextMode mode = TextMode::Auto;
  bool lossy = false;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "hV", kOptions, nullptr)) != -1;) {
    switch (c) {
      case kUtf8: mode = TextMode::Utf8; break;
      case kRaw: mode = TextMode::Raw; break;
      case kLossy: lossy = true; break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      case 'V': std::puts("kzxml " KZ_VERSION); return 0;
      default:
        throw UsageError{optopt == 0 ? std::string("unknown option ") + argv[optind - 1]
                                     : std::string("unknown option -") + static_cast<char>(optopt)};
    }
  }
  std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.empty()) throw UsageError{"no command"};
  const std::string command = operands.front();
  operands.erase(operands.begin());
  auto need = [&](size_t least, size_t most) {
    if (operands.size() < least || operands.size() > most) throw UsageError{"wrong number of arguments for " + command};
  };
  if (lossy && command != "totext") throw UsageError{"--lossy is an option of totext"};
  if (command == "help") return need(0, 0), std::fputs(kUsage, stdout), 0;
  if (command == "show") return need(1, 1), Show(mode, operands[0]);
  if (command == "pack") return need(2, 2), Pack(operands[0], operands[1]);
  if (command == "unpack") return need(2, 2), Unpack(operands[0], operands[1]);
  if (command == "totext") return need(1, 2), ToText(mode, lossy, operands[0], operands.size() > 1 ? operands[1] : "-");
  if (command == "fromtext") return need(1, 2), FromText(mode, operands[0], operands.size() > 1 ? operands[1] : "-");
  throw UsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  try {
    // The arguments as typed, UTF-8 also on Windows, for getopt.
    std::vector<std::string> args = CommandLineArguments();
    std::vector<char*> utf8;
    for (std::string& a : args) utf8.push_back(a.data());
    utf8.push_back(nullptr);
    return Run(static_cast<int>(args.size()), utf8.data());
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kzxml: %s\n\n%s", e.message.c_str(), kUsage);
    return 2;
  } catch (const ClosedPipe&) {
    return 0;  // quietly, as cat and the sqlite3 shell end where SIGPIPE is ignored
  } catch (const Exception& e) {
    std::fprintf(stderr, "kzxml: %s\n", ForTerminal(e.Message()).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzxml: %s\n", e.what());
    return 1;
  }
}
