// kzxml end to end, through the binary.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
using kztest::Sjis;

namespace {

using Result = kztest::ProgramResult;

// Runs kzxml with args, feeding input on standard input.
Result Kzxml(std::vector<std::string> args, const std::string& input = {}) {
  return kztest::RunProgram(KZXML_PATH, args, {}, input);
}

// A tag's value follows the equals sign and a slash line closes it, so eda, fnm and txt sit inside
// seko. The CRLF endings matter: totext must give back these exact bytes.
const std::string kTagText = "%seko=S1\r\n%eda=1\r\n%fnm=fig\r\n%txt\r\nfirst row\r\n/%txt\r\n/%seko\r\n";

}  // namespace

TEST(Kzxml, UsageAndUnknownCommands) {
  for (const auto& args : {std::vector<std::string>{}, {"frob"}, {"show"}, {"show", "--bogus", "x"}}) {
    const Result r = Kzxml(args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("usage: kzxml"), std::string::npos);
  }
  for (const char* h : {"help", "-h", "--help"}) {
    const Result help = Kzxml({h});
    EXPECT_EQ(help.exit, 0) << h;
    EXPECT_NE(help.out.find("fromtext"), std::string::npos) << h;
  }
  for (const char* v : {"-V", "--version"}) {
    const Result version = Kzxml({v});
    EXPECT_EQ(version.exit, 0) << v;
    EXPECT_EQ(version.out.rfind("kzxml ", 0), 0u) << v << ": " << version.out;
  }
  EXPECT_EQ(Kzxml({"show", "-x", "f"}).exit, 2);
  EXPECT_EQ(Kzxml({"fromtext", "--lossy", "-"}, kTagText).exit, 2);  // an option of totext alone
}

TEST(Kzxml, OptionsStandAnywhereAndDoubleDashEndsThem) {
  ScratchFolder dir;
  const std::string xml = dir.Write("doc.xml", "<ROOT><a>1</a></ROOT>");
  for (const auto& args : {std::vector<std::string>{"--raw", "show", xml},
                           {"show", xml, "--raw"},
                           {"totext", xml, "--raw"},
                           {"--raw", "totext", "--", xml}}) {
    const Result r = Kzxml(args);
    EXPECT_EQ(r.exit, 0) << args[0] << " " << args[1] << ": " << r.err;
    EXPECT_NE(r.out.find(args[0] == "totext" || args[1] == "totext" ? "%a=1" : "<a>1</a>"), std::string::npos);
  }
  const Result operand = Kzxml({"show", "--", "--raw"});  // a file of that name
  EXPECT_EQ(operand.exit, 1) << operand.err;
  EXPECT_NE(operand.err.find("--raw"), std::string::npos) << operand.err;
}

// One document goes the whole way round: tag text to XML, XML to container, container back to XML
// and to tag text. Each step reads the file the step before it wrote, so the early ones are
// ASSERTs.
TEST(Kzxml, ConvertsBetweenTagTextXmlAndContainers) {
  ScratchFolder dir;
  const std::string xml = dir.Native() + "/doc.xml", id = dir.Native() + "/doc.id", back = dir.Native() + "/back.xml";
  const Result fromText = Kzxml({"fromtext", "-", xml}, kTagText);
  ASSERT_EQ(fromText.exit, 0) << fromText.err;
  const std::string xmlText = kztest::ReadFile(xml);
  // The value S1 comes first inside its element and the nested tags follow as child elements.
  // rfind with position 0 tests for a prefix only.
  EXPECT_EQ(xmlText.rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<ROOT><seko>S1<eda>1</eda>", 0), 0u);

  ASSERT_EQ(Kzxml({"pack", xml, id}).exit, 0);
  EXPECT_EQ(kztest::ReadFile(id).substr(0, 4), "PXML");
  ASSERT_EQ(Kzxml({"unpack", id, back}).exit, 0);
  EXPECT_EQ(kztest::ReadFile(back), xmlText);

  const Result raw = Kzxml({"show", id});  // not a terminal: the container's own bytes
  EXPECT_EQ(raw.out, xmlText);
  const Result utf8 = Kzxml({"show", "--utf8", id});
  // Converting to UTF-8 also rewrites the encoding named in the declaration, which would otherwise
  // contradict the bytes.
  EXPECT_EQ(utf8.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);

  // totext takes the container directly, without unpack in between.
  const Result toText = Kzxml({"totext", id});
  EXPECT_EQ(toText.exit, 0);
  EXPECT_EQ(toText.out, kTagText);
}

// Tag text holds one value per name outside its repeatable list: the six
// <ID> of an identification file would come back as one.
TEST(Kzxml, TotextRefusesWhatTagTextCannotHoldUnlessLossy) {
  ScratchFolder dir;
  const std::string id = dir.Native() + "/ADMINIMST.ID", out = dir.Write("out.txt", "previous");
  ASSERT_EQ(Kzxml({"pack", "-", id},
                  "<ROOT><TypeID>T</TypeID><Database><ID>M,001</ID><ID>M,003</ID>"
                  "<ID>R,101</ID></Database></ROOT>")
                .exit,
            0);
  for (const auto& args : {std::vector<std::string>{"totext", id}, {"totext", id, out}}) {
    const Result r = Kzxml(args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ROOT/Database/ID[1] (3 elements of that name there)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--lossy"), std::string::npos) << r.err;
  }
  EXPECT_EQ(kztest::ReadFile(out), "previous");
  const Result lossy = Kzxml({"totext", "--lossy", id});
  EXPECT_EQ(lossy.exit, 0);
  EXPECT_EQ(lossy.out, "%TypeID=T\r\n%Database=\r\n%ID=M,001\r\n%ID=M,003\r\n%ID=R,101\r\n");

  // What else tag text cannot hold, and the element named for it.
  const std::pair<const char*, const char*> cases[] = {
      {"<ROOT><a x=\"1\">v</a></ROOT>", "the element ROOT "},  // attributes: the walk does not see them
      {"<ROOT><a>v<!--c--></a></ROOT>", "the element ROOT/a "},
      {"<DATA><a>v</a></DATA>", "the element DATA "},
      {"<!--c--><ROOT/>", "outside its root element"},
      {"<ROOT><p><q>1</q></p><p><q>2</q></p></ROOT>", "the element ROOT/p[1]/q would"},
  };
  for (const auto& [xml, named] : cases) {
    const Result r = Kzxml({"totext", "-"}, xml);
    EXPECT_EQ(r.exit, 1) << xml;
    EXPECT_NE(r.err.find(named), std::string::npos) << xml << ": " << r.err;
  }
  // What comes back whole is given as before, repeatable names included.
  const Result whole = Kzxml({"totext", "-"}, "<ROOT><seko>S<par>1</par><par>2</par></seko></ROOT>");
  EXPECT_EQ(whole.exit, 0) << whole.err;
  EXPECT_EQ(whole.out, "%seko=S\r\n%par=1\r\n%par=2\r\n/%seko\r\n");
}

// The reader of the output goes away: ended by SIGPIPE as cat is, or, where
// SIGPIPE is ignored (and on Windows, which has none), quietly with 0.
TEST(Kzxml, AClosedPipeEndsItQuietly) {
  ScratchFolder dir;
  std::string xml = "<ROOT>";
  for (int i = 0; i < 40000; ++i) xml += "<a>0123456789012345678901234567890123456789</a>";
  const std::string file = dir.Write("big.xml", xml + "</ROOT>");
  const std::string err = dir.Native() + "/err.txt";
  std::string command = "\"" + std::string(KZXML_PATH) + "\" show --raw \"" + file + "\" 2>\"" + err + "\"";
#ifdef _WIN32
  command = "\"" + command + "\"";  // cmd /c takes the outer quotes away
  const std::vector<bool> ignoring = {true};
#else
  const std::vector<bool> ignoring = {false, true};
#endif
  for (const bool ignored : ignoring) {
#ifndef _WIN32
    const auto previous = std::signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);  // the child inherits it
#endif
#ifdef _WIN32
    FILE* pipe = _popen(command.c_str(), "rb");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(std::fgetc(pipe), '<');
    // The read end closes, then the child is waited for.
#ifdef _WIN32
    const int status = _pclose(pipe);
#else
    const int status = pclose(pipe);
#endif
#ifndef _WIN32
    std::signal(SIGPIPE, previous);
    if (!ignored) {
      EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) ||
                  (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE))
          << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
#else
    EXPECT_EQ(status, 0);
#endif
    EXPECT_EQ(kztest::ReadFile(err), "") << ignored;
  }
}

TEST(Kzxml, Utf8TagTextInAndOut) {
  // Half-width katakana and the circled digit test the reach of the conversion: ① is in code page
  // 932 but not in plain JIS X 0208.
  const std::string utf8 = "%seko=見積\r\n%nam=ｱｲｳ①\r\n/%seko\r\n";
  const Result xml = Kzxml({"fromtext", "--utf8", "-"}, utf8);
  ASSERT_EQ(xml.exit, 0) << xml.err;
  EXPECT_NE(xml.out.find("<seko>見積<nam>ｱｲｳ①</nam></seko>"), std::string::npos) << xml.out;
  const Result sjis = Kzxml({"fromtext", "--raw", "-"}, Sjis(utf8));
  EXPECT_NE(sjis.out.find(Sjis("<seko>見積<nam>ｱｲｳ①</nam>")), std::string::npos);
  // The Shift_JIS XML goes back in on standard input and must yield the first UTF-8 text
  // unchanged.
  EXPECT_EQ(Kzxml({"totext", "--utf8", "-"}, sjis.out).out, utf8);
}

TEST(Kzxml, FailuresWriteNothingAndNeverTouchTheInput) {
  ScratchFolder dir;
  // The old content is the witness: after each failed command below, the output file must still
  // read \"previous\".
  const std::string out = dir.Write("out.xml", "previous");
  // The length is given because the literal holds zero bytes, at which a plain C string would end:
  // 16 bytes of header and 8 of garbage make 24.
  const std::string bad = dir.Write("bad.id", std::string("PXML\0\0\0\0\x10\0\0\0\0\0\0\0garbage!", 24));
  const Result r = Kzxml({"unpack", bad, out});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("XMLファイルの形式に誤りがあります。"), std::string::npos) << r.err;
  EXPECT_EQ(kztest::ReadFile(out), "previous");

  // Input and output are the same file here, which is refused before anything is written.
  const Result same = Kzxml({"fromtext", out, out});
  EXPECT_EQ(same.exit, 1);
  EXPECT_NE(same.err.find("never overwritten"), std::string::npos);
  EXPECT_EQ(kztest::ReadFile(out), "previous");

  // The tag name holds a blank, which an XML element name cannot.
  const Result badName = Kzxml({"fromtext", "-", out}, "%a b=1\r\n");
  EXPECT_EQ(badName.exit, 1);
  EXPECT_EQ(kztest::ReadFile(out), "previous");

  // A control character would give XML that no reader accepts.
  for (const char* control : {"\x01", "\x0C"}) {
    // XML 1.0 allows only tab, line feed and carriage return below 0x20, so both 0x01 and the form
    // feed must be refused.
    const Result controlChar = Kzxml({"fromtext", "-", out}, std::string("%a=x") + control + "y\r\n");
    EXPECT_EQ(controlChar.exit, 1);
    EXPECT_NE(controlChar.err.find("control character"), std::string::npos) << controlChar.err;
    EXPECT_EQ(kztest::ReadFile(out), "previous");
  }

  EXPECT_EQ(Kzxml({"show", dir.Native() + "/missing.xml"}).exit, 1);
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Native())) entries += e.is_regular_file();
  // The two files are out.xml and bad.id; the missing input was not created either.
  EXPECT_EQ(entries, 2u);  // no scratch file left beside the output
}

TEST(Kzxml, AnOutputFileKeepsTheModeOfTheFileItReplaces) {
#ifdef _WIN32
  GTEST_SKIP() << "file modes are POSIX's";
#else
  ScratchFolder dir;
  const std::string out = dir.Write("out.xml", "previous");
  // 0640 differs from both the 0600 usual for temporary files and the 0644 of a common umask, so a
  // replacement that took a default mode would show.
  chmod(out.c_str(), 0640);
  ASSERT_EQ(Kzxml({"fromtext", "-", out}, kTagText).exit, 0);
  EXPECT_NE(kztest::ReadFile(out).find("<seko>S1"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Native()), {}), 1);
#endif
}

TEST(Kzxml, RefusesWhatIsNeitherAContainerNorXml) {
  ScratchFolder dir;
  std::string random;
  for (int i = 0; i < 600; ++i) random += static_cast<char>((i * 7919 + 13) % 251);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // the start of the parser's message, with line and column
  } cases[] = {
      {"empty.xml", "", "[Fatal Error] empty.xml(1:1): Error #4"},
      {"open.xml", "<a>", "[Fatal Error] open.xml(1:4): Error #"},
      {"mismatch.xml", "<a></b>",
       "[Fatal Error] mismatch.xml(1:8): Error #76: Opening and ending tag mismatch: a line 1 and b"},
      {"text.txt", "just some words\nand a second line\n", "[Fatal Error] text.txt(1:1): Error #4"},
      {"random.bin", random, "[Fatal Error] random.bin("},
      {"TABLE.DB", std::string("\x40\x0b\x00\x08\x00\x00\x00\x00\x02\x00", 10) + std::string(2038, '\0'),
       "[Fatal Error] TABLE.DB("},
  };
  for (const Case& c : cases) {
    const std::string file = dir.Write(c.name, c.bytes);
    const std::string out = dir.Native() + "/out.xml";
    for (const auto& args : {std::vector<std::string>{"show", file}, {"show", "--raw", file}, {"unpack", file, out}}) {
      const Result r = Kzxml(args);
      EXPECT_EQ(r.exit, 1) << c.name << " " << args[1];
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.err.rfind(std::string("kzxml: ") + c.message, 0), 0u) << c.name << ": " << r.err;
      EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
  }
  // Well-formed XML of any length, and a container, still show as their own bytes.
  const std::string small = dir.Write("small.xml", "<a/>");
  EXPECT_EQ(Kzxml({"show", "--raw", small}).out, "<a/>");
  EXPECT_EQ(Kzxml({"show", "--raw", "-"}, "<b>x</b>").out, "<b>x</b>");
}

TEST(Kzxml, AContainerIsNeverSizedFromItsHeader) {
  ScratchFolder dir;
  // 31 bytes that claim 2 GB of text.
  std::string claim = std::string("PXML\0\0\0\0\0\0\0\x80\0\0\0\0", 16) +
                      std::string("\x78\x9c\xb3\x49\xb4\xd7\x07\x00\x02\x9a\x01\x09\x00\x00\x00", 15);
  // In the header, 0x80 is the top byte of the little-endian number at offset 8: 0x80 times 2^24
  // is 2147483648, the size the message must name. The claim has to be refused, not used to
  // reserve memory.
  const std::string file = dir.Write("claim.id", claim);
  for (const auto& args : {std::vector<std::string>{"show", "--raw", file}, {"unpack", file, dir.Native() + "/o"}}) {
    const Result r = Kzxml(args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("is refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2147483648 bytes"), std::string::npos) << r.err;
  }
}

// An internal subset in the document type is refused before anything of it is
// built, for a file and for standard input alike.
TEST(Kzxml, AnInternalSubsetIsRefused) {
  ScratchFolder dir;
  std::string defaults;
  for (int i = 0; i < 200; ++i) defaults += " xmlns:p" + std::to_string(i) + " CDATA 'urn:" + std::to_string(i) + "'";
  std::string elements;
  for (int i = 0; i < 500; ++i) elements += "<a/>";
  const std::string xml = "<!DOCTYPE r [<!ATTLIST a" + defaults + ">]><r>" + elements + "</r>";
  const std::string file = dir.Write("ns.xml", xml);
  for (const Result& r : {Kzxml({"show", "--raw", file}), Kzxml({"show", "--raw", "-"}, xml)}) {
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("its document type declaration has an internal subset"), std::string::npos) << r.err;
  }
  // A document type without one still loads.
  const std::string plain = dir.Write("plain.xml", "<!DOCTYPE r SYSTEM \"r.dtd\" [ ]><r/>");
  EXPECT_EQ(Kzxml({"show", "--raw", plain}).exit, 0);
}

// A device or a FIFO that the user names is read or written as it stands:
// never replaced by a regular file, whoever runs it.
TEST(Kzxml, DevicesAndPipesTheUserNamesAreUsedAsTheyStand) {
  ScratchFolder dir;
  const std::string xml = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<ROOT><A>1</A></ROOT>\r\n";
  const std::string id = dir.Native() + "/r.id";
  ASSERT_EQ(Kzxml({"pack", dir.Write("r.xml", xml), id}).exit, 0);
#ifdef _WIN32
  // The null device: written, not replaced (which Windows would refuse).
  for (const char* command : {"unpack", "totext", "pack"}) {
    const Result r = Kzxml({command, std::string(command) == "pack" ? dir.Native() + "/r.xml" : id, "NUL"});
    EXPECT_EQ(r.exit, 0) << command << ": " << r.err;
  }
#else
  const auto kind = [](const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };

  // Out through a FIFO, read here from an end opened before (so that
  // nothing waits when kzxml never opens it), and in through one.
  const std::string fifo = dir.Native() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* command : {"unpack", "pack"}) {
    const int end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(end, 0);
    const Result r = Kzxml({command, std::string(command) == "pack" ? dir.Native() + "/r.xml" : id, fifo});
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(end, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(end);
    EXPECT_EQ(r.exit, 0) << command << ": " << r.err;
    EXPECT_EQ(got.substr(0, 4), std::string(command) == "pack" ? "PXML" : "<?xm") << command;
    EXPECT_EQ(kind(fifo), static_cast<mode_t>(S_IFIFO)) << command;
  }
  signal(SIGPIPE, SIG_IGN);  // the writer below may outlive its reader
  std::thread writer([&] {
    const int end = open(fifo.c_str(), O_WRONLY);
    if (end >= 0 && write(end, xml.data(), xml.size()) < 0) ADD_FAILURE() << "nobody read the FIFO";
    if (end >= 0) close(end);
  });
  const Result shown = Kzxml({"show", "--raw", fifo});
  close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // lets a writer that nobody met go
  writer.join();
  EXPECT_EQ(shown.exit, 0) << shown.err;
  EXPECT_EQ(shown.out, xml);

  // A null device of its own, as root would write /dev/null.
  if (geteuid() == 0) {
    const std::string null = dir.Native() + "/null";
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    for (const char* command : {"unpack", "totext", "pack"}) {
      const Result r = Kzxml({command, std::string(command) == "pack" ? dir.Native() + "/r.xml" : id, null});
      EXPECT_EQ(r.exit, 0) << command << ": " << r.err;
      EXPECT_EQ(kind(null), static_cast<mode_t>(S_IFCHR)) << command;
    }
  }

  // A link is never followed: it is replaced, and its target keeps its bytes.
  const std::string victim = dir.Write("victim", "keep"), link = dir.Native() + "/link";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_EQ(Kzxml({"unpack", id, link}).exit, 0);
  EXPECT_EQ(kind(link), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(kztest::ReadFile(link), xml);
  EXPECT_EQ(kztest::ReadFile(victim), "keep");
#endif
}
