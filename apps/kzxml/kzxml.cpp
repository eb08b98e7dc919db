// kzxml: shows and converts the XML files of the system, its compressed
// containers and the tag text of its memo fields. Inputs are never written;
// an output file appears only when the conversion succeeded. Every input but
// tag text is loaded as a document first, so that what is neither a
// container nor well-formed XML is refused, never copied.
#include <algorithm>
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
    "  totext [--utf8|--raw] IN [OUT]\n"
    "                                XML file or container to tag text\n"
    "  fromtext [--utf8|--raw] IN [OUT]\n"
    "                                tag text to XML text\n"
    "  help                          this text\n"
    "  --version                     the version\n"
    "\n"
    "IN and OUT may be \"-\" for standard input and output; OUT defaults to standard\n"
    "output. Text is Shift_JIS (code page 932) as the system keeps it. --utf8 converts\n"
    "text to UTF-8 (tag text read by fromtext is then taken as UTF-8); --raw keeps\n"
    "the bytes; without either, output to a terminal is converted.\n";

struct UsageError {
  std::string message;
};

// Messages of the system are code page 932; the terminal speaks UTF-8.
std::string ForTerminal(const std::string& cp932) {
  auto utf8 = win::Cp932ToUtf8(cp932);
  return utf8 ? *utf8 : cp932;
}

std::string Path(const std::string& arg) {
  auto cp932 = win::Utf8ToCp932(arg);
  if (!cp932) throw EConvertError("The name " + arg + " cannot be represented in code page 932.");
  return *cp932;
}

enum class TextMode { Auto, Utf8, Raw };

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

// Reads the input's XML text (a container's is inflated) and loads it into
// tag, so that what is neither a container nor well-formed XML is refused
// with the parser's message; returns the text.
std::string Load(TXMLTag& tag, Input& in) {
  std::string text = tag.ReadXMLText(in.Stream(), in.Name());
  tag.LoadFromXMLText(text, in.Name());
  return text;
}

void Write(TStream& out, const std::string& bytes) {
  out.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::string Serialize(TXMLTag& tag, const char* encoding) {
  TStringStream out;
  xmlkit::Serializer(tag.DomImplementation()).Write(tag.Document(), out, encoding);
  return out.DataString();
}

int Show(TextMode mode, const std::string& file) {
  Input in(file);
  Output out("-", win::INVALID_HANDLE_VALUE);
  TXMLTag tag;
  const std::string text = Load(tag, in);
  Write(out.Stream(), WantsUtf8(mode, true) ? Serialize(tag, "UTF-8") : text);
  return 0;
}

int Pack(const std::string& xml, const std::string& container) {
  Input in(xml);
  Output out(container, in.FileForIdentity());
  TXMLTag tag;
  Load(tag, in);
  tag.SaveToStream(out.Stream(), out.ToStdout() ? "-" : Path(container));
  out.Commit();
  return 0;
}

int Unpack(const std::string& container, const std::string& xml) {
  Input in(container);
  Output out(xml, in.FileForIdentity());
  TXMLTag tag;
  Write(out.Stream(), Load(tag, in));
  out.Commit();
  return 0;
}

int ToText(TextMode mode, const std::string& inName, const std::string& outName) {
  Input in(inName);
  Output out(outName, in.FileForIdentity());
  TXMLTag tag;
  Load(tag, in);
  std::string text = tag.SaveToText();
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
  TXMLTag tag;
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

int Run(std::vector<std::string> args) {
  if (args.empty()) throw UsageError{"no command"};
  const std::string command = args.front();
  args.erase(args.begin());
  TextMode mode = TextMode::Auto;
  std::vector<std::string> operands;
  for (const std::string& a : args) {
    if (a == "--utf8")
      mode = TextMode::Utf8;
    else if (a == "--raw")
      mode = TextMode::Raw;
    else if (a.size() > 1 && a[0] == '-' && a != "-")
      throw UsageError{"unknown option " + a};
    else
      operands.push_back(a);
  }
  auto need = [&](size_t least, size_t most) {
    if (operands.size() < least || operands.size() > most) throw UsageError{"wrong number of arguments for " + command};
  };
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::puts("kzxml " KZ_VERSION);
    return 0;
  }
  if (command == "show") return need(1, 1), Show(mode, operands[0]);
  if (command == "pack") return need(2, 2), Pack(operands[0], operands[1]);
  if (command == "unpack") return need(2, 2), Unpack(operands[0], operands[1]);
  if (command == "totext") return need(1, 2), ToText(mode, operands[0], operands.size() > 1 ? operands[1] : "-");
  if (command == "fromtext") return need(1, 2), FromText(mode, operands[0], operands.size() > 1 ? operands[1] : "-");
  throw UsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  const std::vector<std::string>& all = CommandLineArguments();
  std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
  try {
    return Run(args);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kzxml: %s\n\n%s", e.message.c_str(), kUsage);
    return 2;
  } catch (const Exception& e) {
    std::fprintf(stderr, "kzxml: %s\n", ForTerminal(e.Message()).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzxml: %s\n", e.what());
    return 1;
  }
}
