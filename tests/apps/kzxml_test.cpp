// kzxml end to end, through the binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
using kztest::Sjis;

namespace {

using Result = kztest::ProgramResult;

// Runs kzxml with args, feeding input on standard input.
Result Kzxml(std::vector<std::string> args, const std::string& input = {}) {
  // No environment changes are passed; the input string becomes the program's standard input,
  // which commands read when given \"-\".
  return kztest::RunProgram(KZXML_PATH, args, {}, input);
}

// The txt block spans lines of its own between %txt and /%txt, unlike the one-line eda and fnm.
const std::string kTagText = "%seko=S1\r\n%eda=1\r\n%fnm=fig\r\n%txt\r\nfirst row\r\n/%txt\r\n/%seko\r\n";

}  // namespace

TEST(Kzxml, UsageAndUnknownCommands) {
  // Usage mistakes exit with 2, so a caller can tell them from a document that failed, which gives
  // 1.
  for (const auto& args : {std::vector<std::string>{}, {"frob"}, {"show"}, {"show", "--bogus", "x"}}) {
    const Result r = Kzxml(args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("usage: kzxml"), std::string::npos);
  }
  const Result help = Kzxml({"help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.out.find("fromtext"), std::string::npos);
}

TEST(Kzxml, ConvertsBetweenTagTextXmlAndContainers) {
  ScratchFolder dir;
  // Three separate paths, so that back.xml can be compared with the XML that went into the
  // container.
  const std::string xml = dir.Native() + "/doc.xml", id = dir.Native() + "/doc.id", back = dir.Native() + "/back.xml";
  const Result fromText = Kzxml({"fromtext", "-", xml}, kTagText);
  ASSERT_EQ(fromText.exit, 0) << fromText.err;
  const std::string xmlText = kztest::ReadFile(xml);
  // Only the opening is compared; the totext check at the end covers the rest of the document.
  EXPECT_EQ(xmlText.rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<ROOT><seko>S1<eda>1</eda>", 0), 0u);

  ASSERT_EQ(Kzxml({"pack", xml, id}).exit, 0);
  EXPECT_EQ(kztest::ReadFile(id).substr(0, 4), "PXML");
  ASSERT_EQ(Kzxml({"unpack", id, back}).exit, 0);
  // Packing loses nothing: the unpacked file equals the packed one byte for byte, CRLF included.
  EXPECT_EQ(kztest::ReadFile(back), xmlText);

  const Result raw = Kzxml({"show", id});  // not a terminal: the container's own bytes
  EXPECT_EQ(raw.out, xmlText);
  const Result utf8 = Kzxml({"show", "--utf8", id});
  // Without --utf8 the same container shows its Shift_JIS bytes; with it the declaration changes
  // along with the text.
  EXPECT_EQ(utf8.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);

  const Result toText = Kzxml({"totext", id});
  EXPECT_EQ(toText.exit, 0);
  EXPECT_EQ(toText.out, kTagText);
}

TEST(Kzxml, Utf8TagTextInAndOut) {
  const std::string utf8 = "%seko=見積\r\n%nam=ｱｲｳ①\r\n/%seko\r\n";
  // With no output path the XML goes to standard output.
  const Result xml = Kzxml({"fromtext", "--utf8", "-"}, utf8);
  ASSERT_EQ(xml.exit, 0) << xml.err;
  EXPECT_NE(xml.out.find("<seko>見積<nam>ｱｲｳ①</nam></seko>"), std::string::npos) << xml.out;
  // The same text enters as Shift_JIS here, and --raw keeps the printed XML in that encoding.
  const Result sjis = Kzxml({"fromtext", "--raw", "-"}, Sjis(utf8));
  EXPECT_NE(sjis.out.find(Sjis("<seko>見積<nam>ｱｲｳ①</nam>")), std::string::npos);
  EXPECT_EQ(Kzxml({"totext", "--utf8", "-"}, sjis.out).out, utf8);
}

TEST(Kzxml, FailuresWriteNothingAndNeverTouchTheInput) {
  ScratchFolder dir;
  const std::string out = dir.Write("out.xml", "previous");
  // The explicit 24 keeps the bytes after the first zero, which a C string would lose.
  const std::string bad = dir.Write("bad.id", std::string("PXML\0\0\0\0\x10\0\0\0\0\0\0\0garbage!", 24));
  const Result r = Kzxml({"unpack", bad, out});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("XMLファイルの形式に誤りがあります。"), std::string::npos) << r.err;
  EXPECT_EQ(kztest::ReadFile(out), "previous");

  // Writing over the input would destroy the only copy if the conversion failed, so this is
  // refused even though the file exists and can be read.
  const Result same = Kzxml({"fromtext", out, out});
  EXPECT_EQ(same.exit, 1);
  EXPECT_NE(same.err.find("never overwritten"), std::string::npos);
  EXPECT_EQ(kztest::ReadFile(out), "previous");

  const Result badName = Kzxml({"fromtext", "-", out}, "%a b=1\r\n");
  // The name is refused although the tag line has a value: \"a b\" cannot become an element name.
  EXPECT_EQ(badName.exit, 1);
  EXPECT_EQ(kztest::ReadFile(out), "previous");

  // A control character would give XML that no reader accepts.
  for (const char* control : {"\x01", "\x0C"}) {
    // The control character sits in the value, between x and y, so values are checked as well as
    // names.
    const Result controlChar = Kzxml({"fromtext", "-", out}, std::string("%a=x") + control + "y\r\n");
    EXPECT_EQ(controlChar.exit, 1);
    EXPECT_NE(controlChar.err.find("control character"), std::string::npos) << controlChar.err;
    EXPECT_EQ(kztest::ReadFile(out), "previous");
  }

  EXPECT_EQ(Kzxml({"show", dir.Native() + "/missing.xml"}).exit, 1);
  size_t entries = 0;
  // Only regular files are counted: out.xml and bad.id.
  for (auto& e : std::filesystem::directory_iterator(dir.Native())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u);  // no scratch file left beside the output
}
