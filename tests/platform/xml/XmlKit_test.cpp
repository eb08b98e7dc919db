#include "platform/xml/XmlKit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/TestSupport.h"

using kztest::Sjis;

namespace {

using StringStream = TStringStream;

std::string Serialize(xmlkit::DomImplementation& dom, xmlkit::Document doc, const char* encoding = "Shift_JIS") {
  StringStream out;
  xmlkit::Serializer(dom).Write(doc, out, encoding);
  return out.DataString();
}

}  // namespace

TEST(XmlKit, NamesFollowTheXmlNameRuleWithoutColons) {
  const std::pair<std::string, bool> cases[] = {
      {"ROOT", true},       {"a-1.b_c", true},  {"_x", true},    {Sjis("日本語"), true},
      {Sjis("ｶﾀｶﾅ"), true}, {Sjis("ア"), true}, {"", false},     {"1a", false},
      {"-a", false},        {"a:b", false},     {"/a", false},   {"a,b", false},
      {"a b", false},       {"cell[1]", false}, {"\x82", false}, {Sjis("１"), true},  // the fifth edition admits it
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(xmlkit::IsValidName(name), valid) << name;

  xmlkit::DomImplementation dom;
  xmlkit::Document doc = dom.CreateDocument();
  EXPECT_THROW(doc.CreateElement("a,b"), xmlkit::EDomError);
  xmlkit::Node root = doc.AsNode().AppendElement("R");
  EXPECT_THROW(root.AppendElement("/x"), xmlkit::EDomError);
  EXPECT_EQ(root.ChildCount(), 0);
}

TEST(XmlKit, AppendMovesNodesAndNeverMergesText) {
  xmlkit::DomImplementation dom;
  xmlkit::Document doc = dom.CreateDocument();
  xmlkit::Node root = doc.AsNode().AppendElement("R");
  xmlkit::Node a = root.AppendElement("A");
  xmlkit::Node b = root.AppendElement("B");
  root.AppendText("x");
  root.AppendText("y");
  EXPECT_EQ(root.ChildCount(), 4);
  b.AppendChild(a);  // moves A under B
  EXPECT_EQ(root.ChildCount(), 3);
  EXPECT_EQ(root.FirstChild(), b);
  EXPECT_EQ(a.Parent(), b);
  root.InsertBefore(a, b);
  EXPECT_EQ(root.FirstChild(), a);
  EXPECT_EQ(a.NextSibling(), b);
  EXPECT_EQ(b.ChildCount(), 0);
  EXPECT_EQ(Serialize(dom, doc), "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<R><A/><B/>xy</R>\r\n");

  EXPECT_THROW(a.AppendChild(root), xmlkit::EDomError);           // an ancestor
  EXPECT_THROW(doc.AsNode().AppendText("t"), xmlkit::EDomError);  // text in the document
  EXPECT_THROW(doc.AsNode().AppendElement("Second"), xmlkit::EDomError);
  xmlkit::DomImplementation other;
  EXPECT_THROW(root.AppendChild(other.CreateDocument().CreateTextNode("z")), xmlkit::EDomError);
}

TEST(XmlKit, ParsesAndWritesCodePage932WithCrLf) {
  const std::string text = Sjis("①～－∥表\r\nｱ");
  xmlkit::DomImplementation dom;
  xmlkit::Document doc = dom.CreateDocument();
  xmlkit::Node root = doc.AsNode().AppendElement(Sjis("表"));
  root.AppendText(text);
  root.AppendElement("e").AppendText("a\nb");
  const std::string xml = Serialize(dom, doc);
  EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<" + Sjis("表") + ">" + Sjis("①～－∥表") +
                     "&#13;\r\n" + Sjis("ｱ") + "<e>a\r\nb</e></" + Sjis("表") + ">\r\n");

  StringStream in(xml);
  xmlkit::Document back = xmlkit::Parser(dom).Parse(in, "file:///x.xml");
  xmlkit::Node r = back.DocumentElement();
  EXPECT_EQ(r.Name(), Sjis("表"));
  EXPECT_EQ(r.FirstChild().Value(), text);  // CR survives as a reference, CR LF in text reads as LF
  EXPECT_EQ(r.FirstChildElement("e").FirstChild().Value(), "a\nb");

  EXPECT_EQ(Serialize(dom, back, "UTF-8").substr(0, 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_THROW(Serialize(dom, back, "NO-SUCH-CODE"), xmlkit::EDomError);
}

TEST(XmlKit, TextHoldsControlCharactersThatTheSerializerRefuses) {
  xmlkit::DomImplementation dom;
  xmlkit::Document doc = dom.CreateDocument();
  xmlkit::Node root = doc.AsNode().AppendElement("R");
  EXPECT_THROW(root.AppendText(std::string("a\0b", 3)), EConvertError);
  xmlkit::Node text = root.AppendElement("E").AppendText("a\fb");
  EXPECT_EQ(text.Value(), "a\fb");
  StringStream out;
  try {
    xmlkit::Serializer(dom).Write(doc, out, "Shift_JIS");
    ADD_FAILURE() << "written";
  } catch (const EConvertError& e) {
    EXPECT_NE(e.Message().find("the element E holds the control character U+000C"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(out.DataString(), "");  // nothing at all
  text.SetValue("a\tb");
  EXPECT_EQ(Serialize(dom, doc), "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<R><E>a\tb</E></R>\r\n");
}

TEST(XmlKit, ReportsTheFirstErrorAndRefusesEntities) {
  struct Case {
    std::string xml;
    int code;
    xmlkit::ErrorReport::Severity severity;
    bool declaration;
  } cases[] = {
      {"<R><x></R>", 76, xmlkit::ErrorReport::FatalError, false},
      {"<!DOCTYPE R [<!ENTITY a \"aaaa\">]><R>&a;</R>", 112, xmlkit::ErrorReport::FatalError, true},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><R>\x82\x20</R>", 81, xmlkit::ErrorReport::FatalError, false},
      {"<R><p:x/></R>", 201, xmlkit::ErrorReport::Error, false},
      {"", 4, xmlkit::ErrorReport::FatalError, false},
  };
  for (const Case& c : cases) {
    xmlkit::DomImplementation dom;
    xmlkit::ErrorReport got;
    int calls = 0;
    dom.OnError = [&](const xmlkit::ErrorReport& r) {
      got = r;
      ++calls;
    };
    StringStream in(c.xml);
    EXPECT_THROW(xmlkit::Parser(dom).Parse(in, "file:///dir/a.xml"), xmlkit::EParserException) << c.xml;
    EXPECT_EQ(calls, 1) << c.xml;
    EXPECT_EQ(got.code, c.code) << c.xml << ": " << got.text;
    EXPECT_EQ(got.severity, c.severity) << c.xml;
    EXPECT_EQ(got.hasDeclaration, c.declaration) << c.xml;
    EXPECT_EQ(got.uri, "file:///dir/a.xml");
  }
}

TEST(XmlKit, StreamFailuresPassThrough) {
  class Failing : public StringStream {
   public:
    Failing() : StringStream("<R>") {}
    std::int64_t Read(void* b, std::int64_t n) override {
      if (++reads > 1) throw EReadError("disk gone");
      return StringStream::Read(b, n);
    }
    int reads = 0;
  } in;
  xmlkit::DomImplementation dom;
  EXPECT_THROW(xmlkit::Parser(dom).Parse(in, ""), EReadError);
}

namespace {

std::string Element(int attributes) {
  std::string xml = "<a";
  for (int i = 0; i < attributes; ++i) xml += " x" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return xml + "/>";
}

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// UTF-16LE with a byte order mark, from ASCII.
std::string Utf16(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += c, out += '\0';
  return out;
}

// A stream that cannot seek, as a pipe: only the parser's own reads check it.
class PipeStream : public StringStream {
 public:
  using StringStream::StringStream;
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return -1; }
};

}  // namespace

TEST(XmlKit, LimitsRefuseCostlyDocumentsBeforeTheyAreBuilt) {
  xmlkit::Limits small;
  small.maxTextSize = 10000;
  small.maxNodes = 6;
  small.maxDepth = 3;
  small.maxAttributes = 3;
  struct Case {
    const char* what;
    std::string xml;
    const char* refusal;  // nullptr: loads
  } cases[] = {
      {"attributes at the limit", "<r>" + Element(3) + "</r>", nullptr},
      {"attributes past it", "<r>\n" + Element(4) + "</r>", "more than 3 attributes on one element (line 2)"},
      {"= in values and text", "<r a=\"x=y\" b='==' c=\"'\">p=q</r>", nullptr},
      {"nodes at the limit", "<r>" + Repeat("<a/>", 4) + "t</r>", nullptr},
      {"nodes past it", "<r>" + Repeat("<a/>", 6) + "</r>", "more than 6 nodes"},
      {"depth at the limit", "<a><b><c/></b><b><c/></b></a>", nullptr},
      {"depth past it", "<a><b><c><d/></c></b></a>", "elements nested more than 3 deep"},
      {"size at the limit", "<r>" + std::string(9993, 'x') + "</r>", nullptr},
      {"size past it", "<r>" + std::string(9994, 'x') + "</r>", "more than 10000 bytes of XML text"},
      {"past a limit after what libxml2 read first", "<r>" + std::string(5000, ' ') + Repeat("<a/>", 6) + "</r>",
       "more than 6 nodes"},
      {"markup in comments, sections and instructions",
       "<r><!-- <a b=1 c=2 d=3 e=4> --><![CDATA[<a b=1 c=2 d=3 e=4>]]><?p <a b=1 c=2 d=3 e=4>?></r>", nullptr},
      {"a document type", "<!DOCTYPE r [<!ATTLIST r a CDATA \"=>\">]><r " + Element(3).substr(3), nullptr},
      // Nothing in a document type hides what follows it.
      {"a quote in a comment of the subset", "<!DOCTYPE r [<!-- ' -->]><r>" + Element(4) + "</r>", "attributes"},
      {"a comment's start in a literal", "<!DOCTYPE r SYSTEM \">x<!--\" []><r>" + Element(4) + "</r>", "attributes"},
      {"brackets in a literal", "<!DOCTYPE r [<!ATTLIST r a CDATA \"]>\">]><r>" + Element(4) + "</r>", "attributes"},
      {"UTF-16", Utf16("<r>" + Element(3) + "</r>"), nullptr},
      {"UTF-16 past the limit", Utf16("<r>" + Element(4) + "</r>"), "more than 3 attributes"},
      {"an encoding that can hide markup", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r>+ADw-a/+AD4-</r>",
       "its encoding UTF-7 cannot be checked"},
      {"the same by another name", "<?xml version='1.0'\nencoding = 'utf7' ?><r/>", "its encoding utf7 cannot"},
      {"an instruction that only looks like a declaration", "<?xml-stylesheet encoding=\"UTF-7\"?><r/>", nullptr},
      // The second byte of a kanji in JIS X 0208 mode reads as a quote.
      {"an encoding that switches its byte meanings",
       "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><r><\x1b$B0\"\x1b(B a=\"x\"/>" + Repeat("<a/>", 6) + "</r>",
       "its encoding ISO-2022-JP cannot be checked"},
  };
  for (const Case& c : cases) {
    for (bool seekable : {true, false}) {
      xmlkit::DomImplementation dom;
      int reports = 0;
      dom.OnError = [&](const xmlkit::ErrorReport&) { ++reports; };
      xmlkit::Parser parser(dom);
      parser.SetLimits(small);
      StringStream file(c.xml);
      PipeStream pipe(c.xml);
      TStream& in = seekable ? static_cast<TStream&>(file) : pipe;
      try {
        EXPECT_TRUE(parser.Parse(in, "file:///C%3a/x/a.xml").DocumentElement()) << c.what;
        EXPECT_EQ(c.refusal, nullptr) << c.what << ": loaded";
      } catch (const xmlkit::ELimitError& e) {
        ASSERT_NE(c.refusal, nullptr) << c.what << ": " << e.Message();
        EXPECT_EQ(e.Message().rfind("The document a.xml is refused: ", 0), 0u) << e.Message();
        EXPECT_NE(e.Message().find(c.refusal), std::string::npos) << c.what << ": " << e.Message();
        EXPECT_EQ(reports, 0) << c.what;  // a refusal is no report of the parser's
        if (seekable) {
          EXPECT_EQ(file.Position(), file.Size()) << c.what << ": refused before parsing";
        }
      } catch (const Exception& e) {
        ADD_FAILURE() << c.what << (seekable ? "" : " (pipe)") << ": " << e.Message();
      }
    }
  }
}

TEST(XmlKit, DefaultLimitsStopAttributeAndNodeFloods) {
  // Far beyond any real document, and each would cost libxml2 seconds or
  // gigabytes: refused before any of it is parsed.
  const std::pair<const char*, std::string> floods[] = {
      {"attributes", "<r>" + Element(20000) + "</r>"},
      {"nodes", "<r>" + Repeat("<a/>", 2000001) + "</r>"},
  };
  for (const auto& [what, xml] : floods) {
    xmlkit::DomImplementation dom;
    xmlkit::Parser parser(dom);
    StringStream in(xml);
    EXPECT_THROW(parser.Parse(in, "big.xml"), xmlkit::ELimitError) << what;
  }
  // A caller that needs more raises the limit.
  xmlkit::DomImplementation dom;
  xmlkit::Parser parser(dom);
  xmlkit::Limits more;
  more.maxAttributes = 1000;
  parser.SetLimits(more);
  StringStream in("<r>" + Element(1000) + "</r>");
  EXPECT_TRUE(parser.Parse(in, "many.xml").DocumentElement());
}
