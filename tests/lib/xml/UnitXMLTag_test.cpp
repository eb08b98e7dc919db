#include "lib/xml/UnitXMLTag.h"

#include <gtest/gtest.h>
#include <zlib.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib/core/LibFile.h"
#include "platform/vcl/ZLib.h"
#include "platform/win/ReplacingFile.h"
#include "platform/win/Windows.h"
#include "tests/support/TestSupport.h"

using kztest::ScratchFolder;
using kztest::Sjis;
namespace fs = std::filesystem;

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n";

std::string Inflate(std::string_view data) {
  std::string out(1 << 20, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                       static_cast<uLong>(data.size())),
            Z_OK);
  out.resize(size);
  return out;
}

std::string Container(std::string_view xml, std::int64_t recordedSize) {
  std::string packed(compressBound(static_cast<uLong>(xml.size())), '\0');
  uLongf size = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(xml.data()),
           static_cast<uLong>(xml.size()));
  packed.resize(size);
  std::string header = "PXML";
  header.append(4, '\0');
  for (int i = 0; i < 8; ++i) header += static_cast<char>(static_cast<std::uint64_t>(recordedSize) >> (8 * i));
  return header + packed;
}

// The work folder of this process is fixed at its first use: point it at a
// scratch folder of our own so that leftovers can be counted.
class XMLTagTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static ScratchFolder home;
    home.MakeDir("Temp");
    win::testing::SetModuleFileName(home.Win() + "KZTEST");
#ifdef _WIN32
    // Windows' temporary folder comes from TMP.
    std::string temp = home.Native() + "\\Temp";
    std::replace(temp.begin(), temp.end(), '/', '\\');
    kztest::SetEnv("TMP", temp);
#endif
    work_ = kztest::UserArea(home.Native() + "/Temp");
    ASSERT_EQ(WorkFolder(), *win::WindowsPath(work_ + "/"));
  }

  // Scratch files, and the named new files of a save ("XT$<hex>.tmp").
  static size_t Leftovers(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
      n += e.path().extension() == ".$$$" || e.path().filename().string().rfind("XT$", 0) == 0;
    return n;
  }

  // The document as SaveToFile writes it, inflated.
  std::string Saved(TXMLTag& tag) {
    tag.SaveToFile(dir_.Win() + "out.id");
    const std::string bytes = kztest::ReadFile(dir_.Native() + "/out.id");
    return Inflate(std::string_view(bytes).substr(16));
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    dir_.Write(name, bytes);
    return dir_.Win() + name;
  }

  static std::string work_;
  ScratchFolder dir_;
};
std::string XMLTagTest::work_;

}  // namespace

TEST_F(XMLTagTest, NewObjectAndNewDocument) {
  TXMLTag tag;
  EXPECT_FALSE(tag.Root());
  EXPECT_EQ(tag.RootName(), "ROOT");
  EXPECT_EQ(tag.Encoding(), "Shift_JIS");
  EXPECT_EQ(tag.IndentText(), "  ");
  EXPECT_FALSE(tag.Indent());
  EXPECT_EQ(tag.TextBuffer(), "");
  tag.NewDocument();
  ASSERT_TRUE(tag.Root());
  EXPECT_EQ(Saved(tag), kDecl + "<ROOT/>\r\n");
  tag.SetRootName("ID");
  EXPECT_FALSE(tag.Root());
  tag.SetRootName(nullptr);
  EXPECT_TRUE(tag.Root());
}

TEST_F(XMLTagTest, ContainerBytesAndRoundTrip) {
  for (bool indent : {false, true}) {
    TXMLTag tag;
    tag.SetIndent(indent, "  ");
    tag.NewDocument();
    TXMLNode item = tag.AddNode(tag.Root(), nullptr, "ITEM");
    tag.WriteString(item, Sjis("①～表"), "%NAME");
    tag.WriteInteger(item, -42, "NUM");
    tag.AddString(tag.Root(), "a&b<c>\r\"", "TEXT");
    tag.SaveToFile(dir_.Win() + "ADMINIMST.ID");

    const std::string bytes = kztest::ReadFile(dir_.Native() + "/ADMINIMST.ID");
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("PXML\0\0\0\0", 8));
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[8 + i]);
    const std::string xml = Inflate(std::string_view(bytes).substr(16));
    EXPECT_EQ(xml.size(), size);
    EXPECT_EQ(xml.substr(0, kDecl.size()), kDecl);

    TXMLTag back;
    back.LoadFromFile(dir_.Win() + "adminimst.id");
    ASSERT_TRUE(back.Root());
    TXMLNode loaded = back.FindNode(back.Root(), {"ITEM"});
    EXPECT_STREQ(back.GetText(loaded, "NAME"), Sjis("①～表").c_str());
    EXPECT_EQ(back.ReadInteger(loaded, "NUM", 0), -42);
    EXPECT_STREQ(back.GetText(back.Root(), "TEXT"), "a&b<c>\r\"");
    EXPECT_EQ(Saved(back), xml) << "indent " << indent;
  }
  EXPECT_EQ(Leftovers(work_), 0u);
  EXPECT_EQ(Leftovers(dir_.Native()), 0u);
}

TEST_F(XMLTagTest, IndentationLayout) {
  TXMLTag tag;
  tag.SetIndent(true, "  ");
  tag.NewDocument();
  tag.ForceNode(tag.Root(), {"A", "B"});
  tag.WriteString(tag.Root(), "t", "C");
  const std::string once = Saved(tag);
  EXPECT_EQ(once, kDecl + "<ROOT>\r\n  <A>\r\n    <B/>\r\n  </A>\r\n  <C>t</C>\r\n</ROOT>\r\n");
  EXPECT_EQ(Saved(tag), once);  // indenting twice changes nothing
  tag.SetIndent(true, "\t");
  EXPECT_EQ(Saved(tag), kDecl + "<ROOT>\r\n\t<A>\r\n\t\t<B/>\r\n\t</A>\r\n\t<C>t</C>\r\n</ROOT>\r\n");
}

TEST_F(XMLTagTest, PlainXmlAndShortFiles) {
  TXMLTag tag;
  tag.LoadFromFile(Write("plain.xml", "<ROOT><A>1</A></ROOT>"));
  EXPECT_EQ(tag.ReadInteger(tag.Root(), "A", 9), 1);
  tag.LoadFromFile(Write("other.xml", "<OTHER><A>1</A></OTHER>"));
  EXPECT_FALSE(tag.Root());
  EXPECT_THROW(tag.LoadFromFile(Write("short.xml", "<ROOT/>")), EReadError);
  EXPECT_FALSE(tag.Root());
  EXPECT_THROW(tag.LoadFromFile(dir_.Win() + "missing.xml"), EFOpenError);
  EXPECT_EQ(Leftovers(work_), 0u);
}

TEST_F(XMLTagTest, DamagedContainers) {
  const std::string xml = kDecl + "<ROOT><A>text</A></ROOT>\r\n";
  std::string damaged = Container(xml, static_cast<std::int64_t>(xml.size()));
  damaged[damaged.size() / 2] ^= 0x55;
  damaged[damaged.size() / 2 + 1] ^= 0x55;
  std::string truncated = Container(xml, static_cast<std::int64_t>(xml.size()));
  truncated.resize(truncated.size() - 8);
  struct Case {
    const char* what;
    std::string bytes;
    bool formatError;  // EXMLEncryptionFormatError, else the parser's
  } cases[] = {
      {"damaged stream", damaged, true},
      {"short stream", truncated, true},
      {"size 0", Container(xml, 0), true},
      {"size larger", Container(xml, static_cast<std::int64_t>(xml.size()) + 1), true},
      {"size negative", Container(xml, -5), true},
      {"size smaller", Container(xml, 50), false},
      {"not a zlib stream", std::string("PXML\0\0\0\0\x10\0\0\0\0\0\0\0garbage", 23), true},
  };
  for (const Case& c : cases) {
    TXMLTag tag;
    tag.NewDocument();
    const std::string file = Write("bad.id", c.bytes);
    try {
      tag.LoadFromFile(file);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const EXMLEncryptionFormatError& e) {
      EXPECT_TRUE(c.formatError) << c.what;
      EXPECT_EQ(e.Message(), Sjis("XMLファイルの形式に誤りがあります。"));
    } catch (const xmlkit::EParserException& e) {
      EXPECT_FALSE(c.formatError) << c.what << ": " << e.Message();
      EXPECT_EQ(e.Message().rfind("[Fatal Error] bad.id(", 0), 0u) << e.Message();
    }
    EXPECT_FALSE(tag.Root()) << c.what;
    EXPECT_EQ(Leftovers(work_), 0u) << c.what;
  }
  TXMLTag tag;
  tag.LoadFromFile(Write("good.id", Container(xml, static_cast<std::int64_t>(xml.size()))));
  EXPECT_STREQ(tag.GetText(tag.Root(), "A"), "text");
}

TEST_F(XMLTagTest, ErrorMessageLayout) {
  TXMLTag tag;
  auto message = [&](xmlkit::ErrorReport r) {
    try {
      tag.HandleError(r);
    } catch (const xmlkit::EParserException& e) {
      return e.Message();
    }
    return std::string("<none>");
  };
  xmlkit::ErrorReport r;
  r.uri = "file:///C%3a/data/a.xml";
  r.code = 76;
  r.severity = xmlkit::ErrorReport::FatalError;
  EXPECT_EQ(message(r), "[Fatal Error] a.xml: Error #76");
  r.startLine = 3, r.startColumn = 5, r.endLine = 3, r.endColumn = 9;
  EXPECT_EQ(message(r), "[Fatal Error] a.xml(3:5-9): Error #76");
  r.startColumn = 9;
  EXPECT_EQ(message(r), "[Fatal Error] a.xml(3:9): Error #76");
  r.startLine = 2, r.startColumn = 1;
  r.severity = xmlkit::ErrorReport::Warning;
  r.hasNode = true, r.nodeName = "NODE";
  EXPECT_EQ(message(r), "[Warning] a.xml(2:1-3:9): Error #76 -- NodeName: NODE");
  r.severity = xmlkit::ErrorReport::Error;
  r.hasDeclaration = true, r.declarationName = "ent";
  EXPECT_EQ(message(r), "[Error] a.xml(2:1-3:9): Error #76 -- AS-NodeName: ent");
  r.uri = "noslash";
  r.endLine = -1;
  EXPECT_EQ(message(r), "[Error] noslash: Error #76 -- AS-NodeName: ent");
  r.uri.clear();
  r.hasDeclaration = r.hasNode = false;
  EXPECT_EQ(message(r), "[Error] : Error #76");

  // From a real file: the file part of the URI and a position.
  try {
    tag.LoadFromFile(Write("a.xml", "<ROOT>\n<A>\n</ROOT>\n"));
    ADD_FAILURE() << "loaded";
  } catch (const xmlkit::EParserException& e) {
    EXPECT_EQ(e.Message().substr(0, 22), "[Fatal Error] a.xml(3:") << e.Message();
    EXPECT_NE(e.Message().find("Error #76"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(tag.LoadFromFile(Write("e.xml", "<!DOCTYPE ROOT [<!ENTITY x \"y\">]><ROOT>&x;</ROOT>")),
               xmlkit::EParserException);
}

TEST_F(XMLTagTest, NothingOutsideTheFileIsLoaded) {
  const std::string secret = dir_.Write("secret.txt", "SECRET-TEXT");
  const std::string dtd = dir_.Write("outside.dtd", "<!ATTLIST ROOT leak CDATA \"DTD-WAS-READ\"><!ENTITY e \"E\">");
  // Entities, external or in a parameter entity, are refused outright.
  for (const std::string& xml : {
           "<!DOCTYPE ROOT [<!ENTITY x SYSTEM \"file://" + secret + "\">]><ROOT>&x;</ROOT>",
           "<!DOCTYPE ROOT [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><ROOT>&e;</ROOT>",
       }) {
    TXMLTag tag;
    try {
      tag.LoadFromFile(Write("x.xml", xml));
      ADD_FAILURE() << "loaded: " << xml;
    } catch (const xmlkit::EParserException& e) {
      EXPECT_EQ(e.Message().find("SECRET"), std::string::npos) << e.Message();
    }
  }
  // A document type pointing elsewhere, on disk or on the network, is not fetched.
  for (const std::string& where : {"file://" + dtd, dtd, std::string("http://127.0.0.1:9/outside.dtd")}) {
    TXMLTag tag;
    tag.LoadFromFile(Write("d.xml", "<!DOCTYPE ROOT SYSTEM \"" + where + "\"><ROOT><A>1</A></ROOT>"));
    EXPECT_STREQ(tag.GetText(tag.Root(), "A"), "1");
    EXPECT_EQ(Saved(tag).find("DTD-WAS-READ"), std::string::npos) << where;
  }
}

TEST_F(XMLTagTest, AWriteThatFailsKeepsThePreviousFileWhateverTheKindOfNewFile) {
  const std::string file = dir_.Win() + "ADMINIMST.ID";
  for (bool nameless : {true, false}) {
    win::testing::SetAnonymousFiles(nameless);
    TXMLTag tag;
    tag.NewDocument();
    tag.WriteString(tag.Root(), "1", "V");
    tag.SaveToFile(file);
    const std::string before = kztest::ReadFile(dir_.Native() + "/ADMINIMST.ID");
    tag.WriteString(tag.Root(), "2", "V");
    win::testing::SetReplacingWriteError(win::ERROR_DISK_FULL);
    EXPECT_THROW(tag.SaveToFile(file), EWriteError) << "nameless " << nameless;
    win::testing::SetReplacingWriteError(win::ERROR_SUCCESS);
    EXPECT_EQ(kztest::ReadFile(dir_.Native() + "/ADMINIMST.ID"), before);
    EXPECT_EQ(Leftovers(dir_.Native()), 0u);
    EXPECT_EQ(Leftovers(work_), 0u);
  }
  win::testing::SetAnonymousFiles(true);
}

TEST_F(XMLTagTest, SourceUriIsBuiltByteByByte) {
  EXPECT_EQ(FileNameToURI("C:\\Data\\a b~(1).xml"), "file:///C%3a/Data/a%20b~(1).xml");
  // Every byte on its own: the trail byte 0x5C of a double-byte character becomes "/".
  EXPECT_EQ(FileNameToURI(Sjis("表") + "#%"), "file:///%95/%23%25");
}

TEST_F(XMLTagTest, FailedSaveKeepsThePreviousFile) {
  TXMLTag tag;
  tag.NewDocument();
  tag.WriteString(tag.Root(), "1", "V");
  const std::string file = dir_.Win() + "ADMINIMST.ID";
  tag.SaveToFile(file);
  const std::string before = kztest::ReadFile(dir_.Native() + "/ADMINIMST.ID");

  tag.WriteString(tag.Root(), "2", "V");
  tag.SetEncoding("NO-SUCH-ENCODING");
  EXPECT_THROW(tag.SaveToFile(file), xmlkit::EDomError);
  EXPECT_EQ(kztest::ReadFile(dir_.Native() + "/ADMINIMST.ID"), before);
  EXPECT_EQ(Leftovers(dir_.Native()), 0u);
  EXPECT_EQ(Leftovers(work_), 0u);

  EXPECT_THROW(tag.SaveToFile(dir_.Win() + "missing\\X.ID"), EFCreateError);
  dir_.MakeDir("folder.id");
  tag.SetEncoding("Shift_JIS");
  EXPECT_THROW(tag.SaveToFile(dir_.Win() + "folder.id"), EFCreateError);
  EXPECT_EQ(Leftovers(dir_.Native()), 0u);

  tag.SaveToFile(dir_.Win() + "adminimst.id");  // replaces the file whatever its case
  // By the listing: a file system without letter case (Windows) answers for both names.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.Native())) names.push_back(e.path().filename().string());
  EXPECT_NE(std::find(names.begin(), names.end(), "ADMINIMST.ID"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "adminimst.id"), names.end());
  TXMLTag back;
  back.LoadFromFile(file);
  EXPECT_EQ(back.ReadInteger(back.Root(), "V", 0), 2);
}

TEST_F(XMLTagTest, CopyStreamUsesOneBoundedBuffer) {
  class Recording : public TFileStream {
   public:
    using TFileStream::TFileStream;
    std::int64_t Read(void* b, std::int64_t n) override {
      largest = std::max(largest, n);
      return TFileStream::Read(b, n);
    }
    std::int64_t largest = 0;
  };
  dir_.Write("src", std::string(200000, 'x'));
  Recording src(dir_.Win() + "src", fmOpenRead);
  src.SetPosition(5000);
  TFileStream dst(dir_.Win() + "dst", fmCreate);
  TXMLTag tag;
  EXPECT_EQ(tag.CopyStream(src, dst, 0), 200000);  // 0: the whole source from its start
  EXPECT_EQ(src.largest, 61440);
  EXPECT_EQ(dst.Size(), 200000);
  src.SetPosition(0);
  EXPECT_THROW(tag.CopyStream(src, dst, 300000), EReadError);
}

TEST_F(XMLTagTest, StripTagPrefix) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"%abc", "%", "abc"}, {"/%abc", "%", "/abc"}, {"%%%abc", "%", "%abc"}, {"abc", "%", "abc"},
      {"%", "%", ""},       {"", "%", ""},          {"/%abc", "/%", "abc"},  {"a%b", "%", "a%b"},
  };
  for (auto [name, removable, want] : cases) EXPECT_EQ(TXMLTag::StripTagPrefix(name, removable), want) << name;
}

TEST_F(XMLTagTest, FindNextAndGetText) {
  TXMLTag tag;
  tag.LoadFromFile(Write("t.xml",
                         "<ROOT><ID>1</ID><ID>2</ID>"
                         "<I/><E>\n  <X/>\n</E><S>\n　<X/>x</S><L>\n\n</L>"
                         "<B/><N>12.7</N><M>-3.9</M><G>1,234</G><Z>abc</Z></ROOT>"));
  TXMLNode root = tag.Root();
  TXMLNode indentedText = tag.FindNode(root, {"I"});  // an indentation node, then the text
  tag.AddNode(indentedText, "\n  ", "");
  tag.AddNode(indentedText, "abc", "");
  EXPECT_EQ(tag.FindNode(root, {}), root);
  EXPECT_FALSE(tag.FindNode(root, {"NOPE", "ID"}));
  EXPECT_FALSE(tag.FindNode(TXMLNode(), {"ID"}));
  TXMLNode first = tag.FindNode(root, {"%ID"});
  TXMLNode second = tag.NextNode(first);
  EXPECT_STREQ(tag.GetText(second), "2");
  EXPECT_FALSE(tag.NextNode(second));
  EXPECT_FALSE(tag.NextNode(TXMLNode()));

  EXPECT_STREQ(tag.GetText(root, "I"), "abc");
  EXPECT_STREQ(tag.GetText(root, "E"), "");      // indentation only
  EXPECT_STREQ(tag.GetText(root, "S"), "x");     // line feed and ideographic space is indentation too
  EXPECT_STREQ(tag.GetText(root, "L"), "\n\n");  // two line feeds are text
  EXPECT_STREQ(tag.GetText(root, "B"), "");
  EXPECT_EQ(tag.GetText(root, "MISSING"), nullptr);
  EXPECT_EQ(tag.GetText(TXMLNode(), "I"), nullptr);
  std::string value = "old";
  tag.ReadString(root, "MISSING", value, "dflt");
  EXPECT_EQ(value, "dflt");
  tag.ReadString(root, "%I", value, "dflt");
  EXPECT_EQ(value, "abc");

  const std::pair<const char*, int> numbers[] = {{"N", 12}, {"M", -3}, {"G", 1234},
                                                 {"Z", 0},  {"B", 0},  {"MISSING", 77}};
  for (auto [name, want] : numbers) EXPECT_EQ(tag.ReadInteger(root, name, 77), want) << name;
}

TEST_F(XMLTagTest, WritingAndAdding) {
  TXMLTag tag;
  tag.NewDocument();
  TXMLNode root = tag.Root();
  TXMLNode a = tag.WriteString(root, "1", "A");
  EXPECT_EQ(tag.WriteString(root, "2", "%A"), a);
  tag.AddString(root, "3", "B");
  tag.AddString(root, "4", "B");
  tag.AddNode(a, "5", "");  // a second text node in A
  EXPECT_EQ(tag.WriteText(TXMLNode(), "x", ""), TXMLNode());
  EXPECT_EQ(tag.AddNode(TXMLNode(), "x", ""), TXMLNode());
  tag.WriteText(a, "", "");  // empties the first text node only
  EXPECT_EQ(Saved(tag), kDecl + "<ROOT><A>5</A><B>3</B><B>4</B></ROOT>\r\n");
  EXPECT_EQ(a.ChildCount(), 2);

  TXMLNode indented = tag.AddNode(root, nullptr, "I");
  indented.AppendText("\n  ");
  tag.WriteString(indented, "v", "");
  EXPECT_EQ(indented.ChildCount(), 1);
  EXPECT_STREQ(tag.GetText(indented), "v");

  EXPECT_THROW(tag.WriteString(root, std::string("a\0b", 3), "Z"), EConvertError);  // the DOM has no zero byte
  TXMLNode z = tag.FindNode(root, {"Z"});
  tag.WriteString(z, "\t\r\n\x7F");
  EXPECT_EQ(z.ChildCount(), 1);
  EXPECT_EQ(z.FirstChild().Value(), "\t\r\n\x7F");
  const std::string before = Saved(tag);
  // Other control characters are held, as tag text holds them, but XML cannot
  // hold them, not even as references: the save refuses and writes nothing.
  for (const std::string& bad : std::vector<std::string>{"\x01", "a\fb", Sjis("表\x1F"), "\x08", "\x0B"}) {
    TXMLNode c = tag.AddString(root, bad, "C");
    EXPECT_EQ(c.FirstChild().Value(), bad);
    try {
      tag.SaveToFile(dir_.Win() + "out.id");
      ADD_FAILURE() << "saved " << int(bad.back());
    } catch (const EConvertError& e) {
      EXPECT_NE(e.Message().find("control character"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("element C"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(Inflate(kztest::ReadFile(dir_.Native() + "/out.id").substr(16)), before) << int(bad.back());
    EXPECT_EQ(Leftovers(dir_.Native()), 0u);
    tag.WriteString(c, "ok");
  }
  EXPECT_THROW(tag.WriteString(root, "x", "/bad"), xmlkit::EDomError);
  EXPECT_THROW(tag.AddString(root, "x", "a,b"), xmlkit::EDomError);
  EXPECT_FALSE(tag.FindNode(root, {"a,b"}));
}

TEST_F(XMLTagTest, ForceNodeAndAddNodePath) {
  TXMLTag tag;
  tag.NewDocument();
  TXMLNode root = tag.Root();
  TXMLNode c = tag.ForceNode(root, {"A", "%B", "C"});
  EXPECT_EQ(tag.ForceNode(root, {"%A", "B", "%C"}), c);
  EXPECT_EQ(tag.FindNode(root, {"A", "B", "C"}), c);
  EXPECT_EQ(tag.ForceNode(root, {}), root);
  EXPECT_FALSE(tag.ForceNode(TXMLNode(), {"A"}));
  TXMLNode c1 = tag.AddNodePath(root, {"A", "B", "C"});
  TXMLNode c2 = tag.AddNodePath(root, {"A", "B", "%C"});
  EXPECT_NE(c1, c);
  EXPECT_NE(c2, c1);
  EXPECT_EQ(tag.NextNode(c), c1);
  EXPECT_EQ(tag.NextNode(c1), c2);
  EXPECT_EQ(tag.AddNodePath(root, {}), root);
  EXPECT_EQ(Saved(tag), kDecl + "<ROOT><A><B><C/><C/><C/></B></A></ROOT>\r\n");
}

TEST_F(XMLTagTest, HostileContainersAreRefusedCheaply) {
  // 31 bytes that claim 2 GB: refused from the header, nothing inflated.
  const std::string claim = Container("<ROOT/>", std::int64_t{2} << 30).substr(0, 31);
  ASSERT_EQ(claim.size(), 31u);
  TXMLTag tag;
  try {
    tag.LoadFromFile(Write("claim.id", claim));
    ADD_FAILURE() << "loaded";
  } catch (const xmlkit::ELimitError& e) {
    EXPECT_NE(e.Message().find("claim.id"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("2147483648 bytes"), std::string::npos) << e.Message();
  }
  // With the limit raised the claim meets the data, which is too short.
  xmlkit::Limits raised;
  raised.maxTextSize = std::int64_t{4} << 30;
  tag.SetLimits(raised);
  tag.SetMemoryTextSize(raised.maxTextSize);
  EXPECT_THROW(tag.LoadFromFile(dir_.Win() + "claim.id"), EXMLEncryptionFormatError);
  tag.SetLimits(xmlkit::Limits());

  // 20 MB of empty elements deflate to about 20 KB, and would make a DOM of
  // more than 600 MB.
  std::string bomb = "<ROOT>";
  for (int i = 0; i < 5000000; ++i) bomb += "<a/>";
  bomb += "</ROOT>";
  const std::string packed = Container(bomb, static_cast<std::int64_t>(bomb.size()));
  EXPECT_LT(packed.size(), 100000u);
  EXPECT_THROW(tag.LoadFromFile(Write("bomb.id", packed)), xmlkit::ELimitError);
  EXPECT_FALSE(tag.Root());
  EXPECT_EQ(Leftovers(work_), 0u);
}

TEST_F(XMLTagTest, SmallContainersLoadWithoutTheWorkFolder) {
  TXMLTag tag;
  tag.NewDocument();
  tag.WriteString(tag.Root(), Sjis("値"), "V");
  const std::string file = dir_.Win() + "ADMINIMST.ID";
  tag.SaveToFile(file);

  // Missing, as on a machine whose temporary folder went (the user's own
  // folder inside it would be made again).
  const std::string base = fs::path(work_).parent_path().string();
  fs::rename(base, base + ".away");
  TXMLTag back;
  EXPECT_NO_THROW(back.LoadFromFile(file));
  EXPECT_STREQ(back.GetText(back.Root(), "V"), Sjis("値").c_str());
  back.SetMemoryTextSize(10);  // a larger text goes through the work folder
  EXPECT_THROW(back.LoadFromFile(file), EFCreateError);
  fs::rename(base + ".away", base);

  back.LoadFromFile(file);
  EXPECT_STREQ(back.GetText(back.Root(), "V"), Sjis("値").c_str());
  EXPECT_EQ(Leftovers(work_), 0u);
}

namespace {

// Looks into the work folder while a load is under way: the error handler
// runs before the load lets go of its scratch file.
class WatchingTag : public TXMLTag {
 public:
  explicit WatchingTag(std::string work) : work_(std::move(work)) { InstallErrorHandler(); }
  void InstallErrorHandler() override {
    DomImplementation().OnError = [this](const xmlkit::ErrorReport& report) {
      for (const auto& e : fs::directory_iterator(work_)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("XT$", 0) != 0 || e.path().extension() != ".$$$") continue;
        ++named;
#ifdef _WIN32
        const std::string path = win::WindowsPath(work_ + "/" + name).value_or("");
        const win::HANDLE h = win::CreateFileA(path.c_str(), win::GENERIC_READ, win::OPEN_EXISTING);
        locked += h != win::INVALID_HANDLE_VALUE &&
                  !win::LockFileEx(h, win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY) &&
                  win::GetLastError() == win::ERROR_LOCK_VIOLATION;
        if (h != win::INVALID_HANDLE_VALUE) win::CloseHandle(h);
#else
        const int fd = open(e.path().c_str(), O_RDONLY);
        locked += fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0) close(fd);
#endif
      }
      HandleError(report);
    };
  }
  std::string work_;
  int named = 0, locked = 0;
};

}  // namespace

TEST_F(XMLTagTest, ScratchFilesHaveNoNameOrAreLockedForTheirLife) {
  const std::string xml = kDecl + "<ROOT><A>" + std::string(5000, 'x') + "</A><B></ROOT>\r\n";  // malformed at the end
  const std::string file = Write("big.id", Container(xml, static_cast<std::int64_t>(xml.size())));
  for (bool nameless : {true, false}) {
    win::testing::SetAnonymousFiles(nameless);
    WatchingTag tag(work_);
    tag.SetMemoryTextSize(1000);
    EXPECT_THROW(tag.LoadFromFile(file), xmlkit::EParserException);
    EXPECT_EQ(tag.named, nameless ? 0 : 1);
    EXPECT_EQ(tag.locked, tag.named) << "a named scratch file is locked while in use";
    EXPECT_EQ(Leftovers(work_), 0u);

    tag.NewDocument();  // saving goes through a scratch file too, and still gives a complete container
    tag.WriteString(tag.Root(), "1", "V");
    tag.SaveToFile(dir_.Win() + "saved.id");
    TXMLTag back;
    back.LoadFromFile(dir_.Win() + "saved.id");
    EXPECT_EQ(back.ReadInteger(back.Root(), "V", 0), 1);
    EXPECT_EQ(Leftovers(work_), 0u);
    EXPECT_EQ(Leftovers(dir_.Native()), 0u);
  }
  win::testing::SetAnonymousFiles(true);
}
