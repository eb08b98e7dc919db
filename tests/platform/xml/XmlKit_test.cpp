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
      {"<R>&a;</R>", 26, xmlkit::ErrorReport::FatalError, false},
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
      {"a document type", "<!DOCTYPE r SYSTEM \"r.dtd\" [ \n ]><r " + Element(3).substr(3), nullptr},
      {"a comment's start in a literal", "<!DOCTYPE r SYSTEM \">x<!--\" []><r>" + Element(4) + "</r>", "attributes"},
      {"brackets in a literal", "<!DOCTYPE r SYSTEM \"]>[\"><r>" + Element(4) + "</r>", "attributes"},
      // Whatever an internal subset holds is refused at its first character.
      {"a declaration in the subset", "<!DOCTYPE r [<!ATTLIST r a CDATA \"=>\">]><r/>", "internal subset"},
      {"a comment in the subset", "<!DOCTYPE r [\n <!-- ' -->]><r/>", "internal subset (line 2)"},
      {"an instruction in the subset", "<!DOCTYPE r [<?p x?>]><r/>", "internal subset"},
      {"a parameter entity in the subset", "<!DOCTYPE r [%p;]><r/>", "internal subset"},
      {"an entity in the subset", "<!DOCTYPE r [<!ENTITY a \"aaaa\">]><r>&a;</r>", "internal subset"},
      {"UTF-16 subset", Utf16("<!DOCTYPE r [<!-- -->]><r/>"), "internal subset"},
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

// Each shape costs libxml2 far more than its bytes, with every count of the
// document's own markup within the default limits: refused, with the default
// limits, before libxml2 sees any of the subset.
TEST(XmlKit, AnInternalSubsetIsRefusedWhateverItHolds) {
  std::string xmlnsDefaults, manyDefaults;
  for (int i = 0; i < 1000; ++i)
    xmlnsDefaults += " xmlns:p" + std::to_string(i) + " CDATA #FIXED 'u" + std::to_string(i) + "'";
  for (int i = 0; i < 4000; ++i) manyDefaults += " a" + std::to_string(i) + " CDATA 'v'";
  const std::pair<const char*, std::string> shapes[] = {
      {"namespace declarations by default",
       "<!DOCTYPE r [<!ATTLIST a" + xmlnsDefaults + ">]><r>" + Repeat("<a/>", 800) + "</r>"},
      {"a large value by default", "<!DOCTYPE r [<!ATTLIST a xmlns:p CDATA '" + std::string(1 << 20, 'u') + "'>]><r>" +
                                       Repeat("<a/>", 40) + "</r>"},
      {"comments", "<!DOCTYPE r [" + Repeat("<!---->", 100000) + "]><r/>"},
      {"many attributes by default",
       "<!DOCTYPE r [<!ATTLIST a" + manyDefaults + ">]><r>" + Repeat("<a/>", 20) + "</r>"},
  };
  for (const auto& [what, xml] : shapes) {
    for (bool seekable : {true, false}) {
      xmlkit::DomImplementation dom;
      xmlkit::Parser parser(dom);
      StringStream file(xml);
      PipeStream pipe(xml);
      try {
        parser.Parse(seekable ? static_cast<TStream&>(file) : pipe, "id.xml");
        ADD_FAILURE() << what << ": loaded";
      } catch (const xmlkit::ELimitError& e) {
        EXPECT_EQ(e.Message(),
                  "The document id.xml is refused: its document type declaration has an internal subset (line 1).")
            << what;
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

namespace {

std::string Declared(const std::string& encoding, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\r\n<R>" + body + "</R>\r\n";
}

}  // namespace

// Documents are read and written in a fixed list of encodings, each through
// one table on every system: these cases run in the Linux and in the Windows
// build alike, so a table that differs fails one of them.
TEST(XmlKit, ListedEncodingsReadAndWriteTheSameBytesOnEverySystem) {
  std::string all1252;  // every byte above ASCII: code page 1252 defines them all
  for (int b = 0x80; b <= 0xFF; ++b) all1252 += static_cast<char>(b);
  std::string all1252Utf8 = "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009DžŸ";
  for (char32_t c = 0xA0; c <= 0xFF; ++c)
    all1252Utf8 += static_cast<char>(0xC0 | (c >> 6)), all1252Utf8 += static_cast<char>(0x80 | (c & 0x3F));
  struct Case {
    std::string encoding, bytes, utf8;
  };
  const std::string sjis = "\x87\x40\x81\x60\x81\x7C\x95\x5C\xB1";  // ①～－表ｱ
  const Case cases[] = {
      {"Shift_JIS", sjis, "①～－表ｱ"},
      {"shift_jis", sjis, "①～－表ｱ"},
      {"SJIS", sjis, "①～－表ｱ"},
      {"MS_Kanji", sjis, "①～－表ｱ"},
      {"csShiftJIS", sjis, "①～－表ｱ"},
      {"x-sjis", sjis, "①～－表ｱ"},
      {"Windows-31J", sjis + "\xED\x40\xFA\x5C", "①～－表ｱ纊纊"},
      {"CP932", sjis, "①～－表ｱ"},
      {"MS932", sjis, "①～－表ｱ"},
      // JIS X 0208 rows as code page 932 has them, row 13 included.
      {"EUC-JP", "\xAD\xA1\xA1\xC1\xA1\xDD\xC9\xBD\x8E\xB1", "①～－表ｱ"},
      {"eucJP", "\xA4\xA2", "あ"},
      {"windows-1252", all1252, all1252Utf8},
      {"cp1252", "\x80\x81", "€\u0081"},
      {"ISO-8859-1", "\x80\x9F\xE9\xFF", "\u0080\u009Féÿ"},
      {"latin1", "\xE9", "é"},
      {"ISO_8859-1", "\xE9", "é"},
      {"ISO-8859-2", "\x80\x9F\xA1\xB9\xE9\xFF", "\u0080\u009FĄšé˙"},
      {"latin2", "\xA1", "Ą"},
      {"UTF-8", "表\u0080", "表\u0080"},
      {"utf8", "表", "表"},
  };
  xmlkit::DomImplementation dom;
  for (const Case& c : cases) {
    const std::string xml = Declared(c.encoding, c.bytes);
    StringStream in(xml);
    try {
      xmlkit::Document doc = xmlkit::Parser(dom).Parse(in, "file:///x.xml");
      const std::string utf8 = Serialize(dom, doc, "UTF-8");
      EXPECT_EQ(utf8, Declared("UTF-8", c.utf8)) << c.encoding;
      StringStream back(utf8);
      // Written back from UTF-8, the same bytes; a code with a preferred twin
      // (ED 40 for FA 5C) is written as the twin, as the system converts.
      std::string bytes = c.bytes;
      if (c.encoding == "Windows-31J") bytes = sjis + "\xFA\x5C\xFA\x5C";
      EXPECT_EQ(Serialize(dom, xmlkit::Parser(dom).Parse(back, "file:///x.xml"), c.encoding.c_str()),
                Declared(c.encoding, bytes))
          << c.encoding;
    } catch (const Exception& e) {
      ADD_FAILURE() << c.encoding << ": " << e.Message();
    }
  }

  // What an encoding has no code for is written as a character reference.
  const std::pair<const char*, const char*> references[] = {
      {"windows-1252", "&#34920;&#128;"},
      {"ISO-8859-1", "&#34920;&#8364;"},
      {"ISO-8859-2", "&#34920;&#8364;"},
      {"EUC-JP", "\xC9\xBD&#8560;&#233;"},  // ⅰ lies in the IBM rows, beyond EUC-JP's
      {"Shift_JIS", "\x95\x5C&#233;"}};
  for (const auto& [encoding, written] : references) {
    const std::string text = std::string(encoding) == "EUC-JP"                  ? "表ⅰé"
                             : std::string(encoding) == "Shift_JIS"             ? "表é"
                             : std::string(encoding).rfind("ISO-8859-", 0) == 0 ? "表€"
                                                                                : "表\u0080";
    StringStream in(Declared("UTF-8", text));
    EXPECT_EQ(Serialize(dom, xmlkit::Parser(dom).Parse(in, "file:///x.xml"), encoding), Declared(encoding, written))
        << encoding;
  }

  // UTF-16 by its byte order mark, and written with CR LF in its own units.
  StringStream utf16(Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<R>a\nb</R>"));
  xmlkit::Document doc16 = xmlkit::Parser(dom).Parse(utf16, "file:///x.xml");
  EXPECT_EQ(Serialize(dom, doc16, "UTF-8"), Declared("UTF-8", "a\r\nb"));
  EXPECT_EQ(Serialize(dom, doc16, "UTF-16"), Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<R>a\r\nb</R>\r\n"));
  std::string be;
  for (char c : std::string_view("<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>\r\n<R>a\r\nb</R>\r\n"))
    be += '\0', be += c;
  EXPECT_EQ(Serialize(dom, doc16, "UTF-16BE"), be);
}

TEST(XmlKit, EncodingsOffTheListAreRefusedAlikeOnEverySystem) {
  xmlkit::DomImplementation dom;
  std::vector<xmlkit::ErrorReport> reports;
  dom.OnError = [&](const xmlkit::ErrorReport& r) { reports.push_back(r); };
  std::string ucs4 = std::string("\0\0\0<\0\0\0R\0\0\0/\0\0\0>", 16);
  const std::pair<std::string, std::string> refused[] = {
      {Declared("KOI8-R", "a"), "KOI8-R"},       {Declared("ISO-8859-15", "a"), "ISO-8859-15"},
      {Declared("Shift-JIS", "a"), "Shift-JIS"}, {Declared("EUC-KR", "a"), "EUC-KR"},
      {Declared("US-ASCII", "a"), "US-ASCII"},   {ucs4, "UCS-4"},
  };
  for (const auto& [xml, name] : refused) {
    for (bool seekable : {true, false}) {
      reports.clear();
      StringStream file(xml);
      PipeStream pipe(xml);
      TStream& in = seekable ? static_cast<TStream&>(file) : pipe;
      EXPECT_THROW(xmlkit::Parser(dom).Parse(in, "file:///x.xml"), xmlkit::EParserException) << name;
      ASSERT_EQ(reports.size(), 1u) << name;
      EXPECT_EQ(reports[0].code, 32) << name;
      EXPECT_EQ(
          reports[0].text.rfind("unsupported encoding " + name + "; documents are read and written in Shift_JIS", 0),
          0u)
          << reports[0].text;
    }
  }
  // JIS X 0212, which code page 932 lacks, is no character of the table.
  StringStream jisx0212(Declared("EUC-JP", "\x8F\xB0\xA1"));
  EXPECT_THROW(xmlkit::Parser(dom).Parse(jisx0212, "file:///x.xml"), xmlkit::EParserException);

  xmlkit::Document doc = dom.CreateDocument();
  doc.AsNode().AppendElement("R");
  for (const char* name : {"KOI8-R", "ISO-8859-15", "US-ASCII", "UCS-4", "Shift-JIS", "KZ-ISO-8859-2"}) {
    try {
      Serialize(dom, doc, name);
      ADD_FAILURE() << name;
    } catch (const xmlkit::EDomError& e) {
      EXPECT_EQ(e.Message().rfind(
                    std::string("Unsupported encoding \"") + name + "\": documents are written in Shift_JIS", 0),
                0u)
          << e.Message();
    }
  }
}
