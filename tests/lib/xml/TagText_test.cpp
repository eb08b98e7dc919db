#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/xml/UnitXMLTag.h"
#include "tests/support/TestSupport.h"

using kztest::Sjis;

namespace {

// A compact picture of a subtree: name(children...), texts quoted, CR LF as |.
std::string Tree(TXMLNode node) {
  if (node.Type() == xmlkit::NodeType::Text) {
    std::string v = node.Value();
    std::string out = "\"";
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n') {
        out += '|';
        ++i;
      } else {
        out += v[i];
      }
    }
    return out + "\"";
  }
  std::string out = node.Name() + "(";
  bool first = true;
  for (TXMLNode c = node.FirstChild(); c; c = c.NextSibling()) {
    if (!first) out += ",";
    out += Tree(c);
    first = false;
  }
  return out + ")";
}

std::string Read(const std::vector<std::string>& lines) {
  TXMLTag tag;
  tag.LoadFromLines(lines);
  return Tree(tag.Root());
}

std::vector<std::string> Written(TXMLTag& tag) {
  std::vector<std::string> lines;
  tag.SaveToLines(lines);
  return lines;
}

using Lines = std::vector<std::string>;

const Lines kWorkedExample = {"%seko=S1", "%eda=1", "%fnm=fig", "%txt",  "first row",
                              "/%txt",    "%dsp",   "shown",    "/%dsp", "/%seko"};

}  // namespace

TEST(TagText, WorkedExampleReadsAndWritesBack) {
  TXMLTag tag;
  std::string text;
  for (const auto& line : kWorkedExample) text += line + "\r\n";
  tag.LoadFromText(text);
  EXPECT_EQ(Tree(tag.Root()), "ROOT(seko(\"S1\",eda(\"1\"),line(fnm(\"fig\"),txt(\"first row|\"),dsp(\"shown|\"))))");
  EXPECT_EQ(Written(tag), kWorkedExample);
  EXPECT_EQ(tag.SaveToText(), text);
}

TEST(TagText, ReaderRules) {
  const std::string keyword = Sjis("計算書");
  struct Case {
    Lines lines;
    std::string tree;
  } cases[] = {
      {{}, "ROOT()"},
      {{"", "=x", "abc", "%", "%%", "/"}, "ROOT()"},
      {{"%skh=A", "%skh=B"}, "ROOT(skh(\"A\",skh(\"B\")))"},
      {{"%seko=S", "%zcd=1", "%zcd=2"}, "ROOT(seko(\"S\",zcd(\"2\")))"},
      {{"%seko=S", "%par=1", "%par=2"}, "ROOT(seko(\"S\",par(\"1\"),par(\"2\")))"},
      {{"%list[3]=x", "%cell[1,2]=y"}, "ROOT(list_3(\"x\"),cell_1-2(\"y\"))"},
      {{"  %v=a=b "}, "ROOT(v(\"a=b \"))"},
      {{"%fnm=a", "b"}, "ROOT(fnm(\"a|b\"))"},
      {{"%fnm=a", "%zzz=1"}, "ROOT(fnm(\"a\"),zzz(\"1\"))"},
      {{"%fnm=a", "%1x=2", "/%y"}, "ROOT(fnm(\"a|%1x=2\"))"},
      {{"%cell[1]=a", "b", "/%q", "%z=2"}, "ROOT(cell_1(\"a|b\"),z(\"2\"))"},
      {{"%dsp", "d", "/%dsp", "%v=1", "%typ=" + keyword}, "ROOT(line(dsp(\"d|\"),v(\"1\"),typ(\"" + keyword + "\")))"},
      {{"%dsp", "d", "/%dsp", "%eda=1", "%typ="}, "ROOT(dsp(\"d|\"),eda(\"1\"),line(typ(\"\")))"},
      {{"%a=1", "%typ=X"}, "ROOT(a(\"1\"),typ(\"X\"))"},
      {{"%a=1", "%typ=" + keyword, "%a=2", "%typ=" + keyword},
       "ROOT(line(a(\"1\"),typ(\"" + keyword + "\")),line(a(\"2\"),typ(\"" + keyword + "\")))"},
      {{"%seko=S1", "%seko", "/%seko", "%x=1"}, "ROOT(seko(\"S1\"),x(\"1\"))"},
      {{"/%a", "/%b", "%x=1"}, "ROOT(x(\"1\"))"},
      {{"%lvl=L", "abc", "%alt=5", "%per=1", "", "/%lvl", "%y=2"},
       "ROOT(lvl(\"L\",line(\"abc\"),alt(\"5\"),line(\"%per=1\"),line(\"\")),y(\"2\"))"},
      {{"%lvl=L", "x"}, "ROOT(lvl(\"L\",line(\"x\")))"},
      {{"%sheetattr", "%sheet=A", "/%sheetattr", "%sheet=B"}, "ROOT(sheetattr(sheet(\"A\")),sheet(\"B\"))"},
      {{"%kbsum=3", "%per=1", "/%kbsum", "%q=2"}, "ROOT(kbsum_3(per(\"1\")),q(\"2\"))"},
      {{"%blabc=1", "%blabc=2", "%v=x"}, "ROOT(blabc(\"2\",v(\"x\")))"},
      {{"%blseko=1", "/%blseko", "%blseko=2"}, "ROOT(blseko(\"1\"),blseko(\"2\"))"},
      {{"%blabc=1", "/%blabc", "%blabc=2"}, "ROOT(blabc(\"2\"))"},
      {{"%blst_jyoken", "/%blst_jyoken", "%blst_jyoken", "%other", "/%other", "%other"},
       "ROOT(blst_jyoken(),blst_jyoken(other()))"},
      {{"%blmtmeisai", "%mtname=x", "%mtlvl=1", "%mtname=a", "%mtlvl=2", "%mtname=b", "%mtname=c"},
       "ROOT(blmtmeisai(mtdata(mtlvl(\"1\"),mtname(\"a\")),mtdata(mtlvl(\"2\"),mtname(\"c\"))))"},
      {{"%blvar", "%clval=1", "%typ="}, "ROOT(blvar(clval(\"1\"),line(typ(\"\"))))"},
      {{"%blother", "%clval=1", "%typ="}, "ROOT(blother(line(clval(\"1\"),typ(\"\"))))"},
      {{"%txt", "a", "b"}, "ROOT(line(txt(\"a|b|\")))"},
      {{"%txt", "/%txt"}, "ROOT(line(txt()))"},
      {{"%txt", "x", "/%txt", "%txt", "y", "/%txt"}, "ROOT(line(txt(\"x|\")),line(txt(\"y|\")))"},
      {{"%%seko=S"}, "ROOT(seko(\"S\"))"},
      // Two codes of one character (NEC-selected and IBM extension) name one element.
      {{"%\xED\x74=1", "%\xFA\x91=2"}, "ROOT(" + Sjis("咜") + "(\"2\"))"},
      {{"%bl\xED\x74", "%bl\xFA\x91=2"}, "ROOT(bl" + Sjis("咜") + "(\"2\"))"},
      {{"%=v"}, "ROOT(\"v\")"},
      // Rows and records that received moved elements, searched again.
      {{"%a=1", "%txt", "t", "/%txt", "%line", "%b=2", "%a=3"}, "ROOT(line(a(\"3\"),txt(\"t|\"),b(\"2\")))"},
      {{"%blmtmeisai", "%mtlvl=1", "%dsp", "d", "/%dsp", "%mta=1", "%mtb=2", "%mta=3"},
       "ROOT(blmtmeisai(mtdata(mtlvl(\"1\"),dsp(\"d|\"),mta(\"3\"),mtb(\"2\"))))"},
      // The first par moves to the end of its own row: the second is now first.
      {{"%txt", "t", "/%txt", "%line", "%par=1", "%eda=9", "%par=2", "%eda=9", "par=3", "%dsp", "d", "/%dsp", "par=4"},
       "ROOT(line(txt(\"t|\"),eda(\"9\"),par(\"4\"),par(\"3\"),dsp(\"d|\")))"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& l : c.lines) shown += "[" + l + "]";
    try {
      EXPECT_EQ(Read(c.lines), c.tree) << shown;
    } catch (const std::exception& e) {
      ADD_FAILURE() << shown << ": " << e.what();
    }
  }
}

// ー (81 5B), ゼ (83 5B), ソ (83 5C), 表 (95 5C), ゾ (83 5D) and ポ (83 7C) end in
// the bytes of "[", "\\", "]" and "|"; ダ (83 5F) in that of "_". Each sits
// wherever the reader or the writer splits a line or a name. written lists
// the lines the writer gives where they differ from the ones read.
TEST(TagText, SecondBytesAreNeverTakenForSyntax) {
  struct Case {
    const char* lines;  // UTF-8, lines separated by LF
    const char* tree;
    const char* written;
  } cases[] = {
      {"%データ=1\n%ゼロ=2", "ROOT(データ(\"1\"),ゼロ(\"2\"))", nullptr},
      {"%ソース=表[\n%ゾポ=ポ]", "ROOT(ソース(\"表[\"),ゾポ(\"ポ]\"))", nullptr},
      {"ソー=1\n  ゾ=ー", "ROOT(ソー(\"1\"),ゾ(\"ー\"))", "%ソー=1\n%ゾ=ー"},
      {"%ソー[1]=y\n%ゼ[ー,ポ]=z", "ROOT(ソー_1(\"y\"),ゼ_ー-ポ(\"z\"))", "%ソー_1=y\n%ゼ_ー-ポ=z"},
      {"%list[ポ,ー]=x\n%cell[ゾ,表]=5", "ROOT(list_ポ-ー(\"x\"),cell_ゾ-表(\"5\"))", nullptr},
      {"%listダ_ー=x", "ROOT(listダ_ー(\"x\"))", nullptr},
      {"%kbsum=ポー\n%per=1\n/%kbsum", "ROOT(kbsum_ポー(per(\"1\")))", nullptr},
      {"%fnm=a\n%データ=1", "ROOT(fnm(\"a\"),データ(\"1\"))", nullptr},
      {"%fnm=ポ\nゼ[表]", "ROOT(fnm(\"ポ|ゼ[表]\"))", nullptr},
      {"%blmtmeisai\n%mtlvl=1\n%mtデータ=ポ\n/%blmtmeisai", "ROOT(blmtmeisai(mtdata(mtlvl(\"1\"),mtデータ(\"ポ\"))))",
       nullptr},
      {"%blデータ=1\n%ゾ=2\n/%blデータ", "ROOT(blデータ(\"1\",ゾ(\"2\")))", "%blデータ1\n%ゾ=2\n/%blデータ"},
      {"%lvl=ー\n%alt=ポ\n表\n/%lvl", "ROOT(lvl(\"ー\",alt(\"ポ\"),line(\"表\")))", nullptr},
      {"%データ\n%ポ=1\n/%データ\n%ゼ=2", "ROOT(データ(ポ(\"1\")),ゼ(\"2\"))", "%データ=\n%ポ=1\n%ゼ=2"},
      {"%bltpna\nSー1=4\n%Sポ1=5\n/%bltpna", "ROOT(bltpna(Sー1(\"4\"),Sポ1(\"5\")))",
       "%bltpna\nSー1=4\nSポ1=5\n/%bltpna"},
  };
  auto split = [](const char* utf8) {
    Lines lines;
    if (utf8 == nullptr) return lines;
    const std::string text = Sjis(utf8);
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
      lines.push_back(text.substr(start, lf - start));
    lines.push_back(text.substr(start));
    return lines;
  };
  for (const Case& c : cases) {
    const Lines lines = split(c.lines);
    TXMLTag tag;
    try {
      tag.LoadFromLines(lines);
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.lines << ": " << e.what();
      continue;
    }
    EXPECT_EQ(Tree(tag.Root()), Sjis(c.tree)) << c.lines;
    std::string text;
    for (const auto& line : c.written != nullptr ? split(c.written) : lines) text += line + "\r\n";
    EXPECT_EQ(tag.SaveToText(), text) << c.lines;
  }
}

// A row that holds more than a few dozen elements is indexed rather than
// walked: the first par moves to the end of it, and the second is found.
TEST(TagText, ElementsMovedWithinALargeRowAreFoundWhereTheyNowAre) {
  Lines lines = {"%txt", "t", "/%txt", "%line", "%par=1", "%eda=9", "%par=2"};
  std::string tree = "ROOT(line(txt(\"t|\"),eda(\"9\"),par(\"4\")";
  for (int i = 0; i < 100; ++i) {
    lines.push_back("%v" + std::to_string(i) + "=" + std::to_string(i));
    tree += ",v" + std::to_string(i) + "(\"" + std::to_string(i) + "\")";
  }
  lines.insert(lines.end(), {"%eda=9", "par=3", "%dsp", "d", "/%dsp", "par=4"});
  tree += ",par(\"3\"),dsp(\"d|\")))";
  EXPECT_EQ(Read(lines), tree);
}

TEST(TagText, LoadFromTextSplitsAtEveryKindOfBreakAndCounts) {
  TXMLTag tag;
  tag.LoadFromText("%txt\r\na\rb\nc\r\n/%txt\n%x=1\r%y=2");
  EXPECT_EQ(Tree(tag.Root()), "ROOT(line(txt(\"a|b|c|\")),x(\"1\"),y(\"2\"))");
  EXPECT_EQ(tag.LoadFromLines({"%a=1", "%b=2", "%txt"}), 1);  // a, b and txt went into one row
  EXPECT_EQ(tag.LoadFromLines({"%eda=1", "%zcd=2", "%seko=3"}), 3);
  EXPECT_EQ(tag.LoadFromLines({}), 0);
  EXPECT_TRUE(tag.Root());
}

TEST(TagText, BadNamesRaiseAndKeepWhatWasBuilt) {
  for (const Lines& lines :
       {Lines{"%a=1", "%a b=2", "%c=3"}, Lines{"%a=1", "/x=2"}, Lines{"%a=1", "%kbsum=1,2"}, Lines{"%a=1", "%%%x=1"}}) {
    TXMLTag tag;
    EXPECT_THROW(tag.LoadFromLines(lines), xmlkit::EDomError) << lines[1];
    EXPECT_EQ(Tree(tag.Root()), "ROOT(a(\"1\"))") << lines[1];
  }
  TXMLTag tag;
  EXPECT_THROW(tag.LoadFromText("%a=\x82\x20"), EConvertError);  // not code page 932
  // Bytes that are no text never find the element whose UTF-8 they look like.
  EXPECT_THROW(tag.LoadFromLines({"%\xBF=1", "%\xEF\xBD\xBF=2"}), xmlkit::EDomError);
  EXPECT_EQ(Tree(tag.Root()), "ROOT(" + Sjis("ｿ") + "(\"1\"))");
}

// Memo fields hold control characters (a form feed, say): tag text reads and
// writes them as they are; only XML cannot hold them.
TEST(TagText, ControlCharactersReadAndWriteBack) {
  const std::string text = "%a=x\fy\x01\x1F\x7F\r\n%txt\r\n\x0B\r\n/%txt\r\n";
  TXMLTag tag;
  tag.LoadFromText(text);
  EXPECT_EQ(Tree(tag.Root()), "ROOT(line(a(\"x\fy\x01\x1F\x7F\"),txt(\"\x0B|\")))");
  EXPECT_EQ(tag.SaveToText(), "%a=x\fy\x01\x1F\x7F\r\n%txt\r\n\x0B\r\n/%txt\r\n");
  EXPECT_THROW(tag.LoadFromText(std::string("%a=x\0y", 6)), EConvertError);  // the zero byte stays refused
}

TEST(TagText, LineTypeKeywords) {
  for (const char* k : {"全体図", "詳細図", "参照図", "算　式", "計算書", "改　頁"})
    EXPECT_TRUE(TXMLTag::IsLineTypeKeyword(Sjis(k))) << k;
  EXPECT_TRUE(TXMLTag::IsLineTypeKeyword(""));
  EXPECT_FALSE(TXMLTag::IsLineTypeKeyword(Sjis("算 式")));
  EXPECT_FALSE(TXMLTag::IsLineTypeKeyword("X"));
}

TEST(TagText, WriterRules) {
  TXMLTag tag;
  tag.NewDocument();
  EXPECT_TRUE(Written(tag).empty());
  EXPECT_EQ(tag.SaveToText(), "");

  TXMLNode root = tag.Root();
  tag.AddString(root, "", "empty");
  tag.ForceNode(root, {"txt"});
  tag.AddString(root, "a\r\nb", "multi");
  TXMLNode sheet = tag.ForceNode(root, {"sheet"});
  tag.AddString(sheet, "1", "v");
  TXMLNode attr = tag.ForceNode(root, {"sheetattr"});
  tag.AddString(attr, "A", "sheet");
  tag.AddString(attr, "B", "w");
  TXMLNode data = tag.ForceNode(root, {"sheetdata"});
  tag.AddString(data, "5", "cell_1-2");
  TXMLNode tpna = tag.ForceNode(root, {"bltpna"});
  tag.AddString(tpna, "1", "A01");
  tag.AddString(tpna, "2", "X01");
  tag.AddString(tpna, "3", "ABCD");
  tag.AddString(tpna, "4", Sjis("S表x"));  // three characters, four bytes
  TXMLNode sum = tag.ForceNode(root, {"kbsum_3-4"});
  tag.AddString(sum, "1", "per");
  tag.AddString(root, "p", "ColorPaletteX");
  tag.AddString(root, "c", "colorpalet_2");
  tag.AddString(root, "t", "seko");
  TXMLNode mt = tag.ForceNode(root, {"mtdata"});
  tag.AddString(mt, "1", "mtlvl");
  EXPECT_EQ(Written(tag),
            (Lines{"%empty=",          "%txt",        "/%txt",      "%multi=a\r\nb", "%sheet=",     "%v=1",
                   "/%sheet",          "%sheetattr",  "%sheet=A",   "w=B",           "/%sheetattr", "%sheetdata",
                   "cell[1,2]=5",      "/%sheetdata", "%bltpna",    "A01=1",         "%X01=2",      "%ABCD=3",
                   Sjis("S表x=4"),     "/%bltpna",    "%kbsum=3,4", "%per=1",        "/%kbsum",     "ColorPaletteX=p",
                   "%colorpalet[2]=c", "%seko=t",     "/%seko",     "%mtlvl=1"}));
  EXPECT_EQ(tag.SaveToText().rfind("%empty=\r\n%txt\r\n/%txt\r\n%multi=a\r\nb\r\n%sheet=\r\n", 0), 0u);
}

TEST(TagText, WriterSkipsLineFeedsAndLeadingText) {
  TXMLTag tag;
  tag.NewDocument();
  TXMLNode root = tag.Root();
  root.AppendText("dropped: no line yet");
  TXMLNode v = tag.AddString(root, "x", "v");
  v.AppendText("\n");
  v.AppendText("y");
  tag.AddString(root, "", "txt");
  EXPECT_EQ(Written(tag), (Lines{"%v=xy", "%txt", "/%txt"}));
}

TEST(TagText, JoinTextLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a", "a"},
      {"a\r\n", "a"},
      {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd"},
      {"\n", ""},
      {"a\n\n", "a\r\n"},
      {"\r\n\r\nx", "\r\n\r\nx"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TXMLTag::JoinTextLines(in), out) << in;
}

TEST(TagText, LevelsAndSheetsRoundTrip) {
  const Lines lines = {"%lvl=L1",     "abc",     "%alt=5",     "%per=1",      "/%lvl",       "%sheetattr", "%sheet=A",
                       "/%sheetattr", "%sheet=", "%sheetdata", "cell[1,2]=5", "/%sheetdata", "/%sheet"};
  TXMLTag tag;
  tag.LoadFromLines(lines);
  EXPECT_EQ(Written(tag), lines);
}

TEST(TagText, DeepDocumentsStayOffTheCallStack) {
  constexpr int kDepth = 100000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += i % 2 ? "%blb\r\n" : "%bla\r\n";  // blocks: they close
  text += "%x=1\r\n";
  TXMLTag tag;
  tag.LoadFromText(text);
  std::vector<std::string> lines;
  EXPECT_EQ(tag.SaveToLines(lines), 2 * kDepth + 1);
  EXPECT_EQ(lines[kDepth], "%x=1");
  EXPECT_EQ(lines.back(), "/%bla");
  tag.SetIndent(true, "");
  tag.IndentNodes(tag.Root(), 0);
  EXPECT_EQ(tag.Root().ChildCount(), 3);  // line feed, a, line feed
}
