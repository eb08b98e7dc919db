// The tag-text reader: rebuilds the element tree from the order of "%"-tag
// lines (grammar in doc/tag_text.md).
//
// Find-or-create runs for every value line, and a block may gather hundreds
// of thousands of children, so children of blocks are looked up through an
// index instead of a walk. The index lists, per parent and name, the elements
// in the order they were appended; an element that has since moved into a row
// has another parent and is dropped from the front. Elements are only ever
// appended at the end and never move back, so the first live entry is the
// first child of that name, exactly what a walk finds. Rows and records that
// receive moved elements are small and are walked instead.
#include <algorithm>
#include <cassert>
#include <unordered_map>
#include <unordered_set>

#include "lib/core/LibStr.h"
#include "lib/xml/UnitXMLTag.h"
#include "platform/win/Windows.h"

namespace {

using xmlkit::NodeType;

const std::string& Sjis(const char* utf8) {
  static thread_local std::unordered_map<const char*, std::string> cache;
  auto it = cache.find(utf8);
  if (it == cache.end()) it = cache.emplace(utf8, win::Utf8ToCp932(utf8).value()).first;
  return it->second;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

template <size_t N>
bool OneOf(std::string_view s, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

constexpr std::string_view kBlockValues[] = {"%seko", "%skh", "%skb", "%utt", "%att", "%lvl", "%case"};
constexpr std::string_view kAlwaysNewPrefixed[] = {"%blseko", "%bldays", "%sp_tank_uwk_e"};
constexpr std::string_view kAlwaysNewOpen[] = {"%bll4mod_data",    "%blsp_roumudata", "%blsp_zairyodata",
                                               "%blsp_shijyodata", "%blsp_kikaidata", "%blst_jyoken"};
constexpr std::string_view kRepeatable[] = {"%cllvar", "%claval", "%clbval", "%clcval",      "%cldval",
                                            "%clval",  "%xlvar",  "%atc",    "%st_roumusch", "%par",
                                            "%lnk",    "%hrest",  "%hholi"};
constexpr std::string_view kOutsideRows[] = {
    "per",          "unt",         "zcd",  "numb", "changerate", "userate", "alt", "eda", "seki_kou_bunrui",
    "seki_taikeck", "inp_plannum", "mcal", "keta", "cmcal",      "cketa"};
constexpr std::string_view kVariables[] = {"cllvar", "claval", "clbval", "clcval", "cldval", "clval", "xlvar"};

class Reader {
 public:
  explicit Reader(TXMLTag& tag) : tag_(tag) {}

  void Run(const std::vector<std::string>& lines) {
    tag_.NewDocument();
    // Most lines give an element its text: sized once, the map is never
    // rehashed, which on a large text cost a tenth of the reading.
    firstText_.reserve(lines.size());
    const TXMLNode root = tag_.Root();
    stack_.push_back(root);
    SetCurrent(root);
    for (size_t i = 0; i < lines.size(); ++i) i = Line(lines, i);
  }

 private:
  struct Bucket {
    std::vector<TXMLNode> nodes;
    size_t head = 0;  // entries before it have moved away
  };
  using Children = std::unordered_map<std::string, Bucket>;

  // --- the indexed tree -------------------------------------------------------

  // Index keys are NameKey: two codes of one character name one element.
  void Register(TXMLNode parent, TXMLNode child, const std::string& name) {
    if (walked_.count(parent.Handle()) == 0) index_[parent.Handle()][NameKey(name)].nodes.push_back(child);
  }

  // The first child element of parent named name, or null.
  TXMLNode Child(TXMLNode parent, const std::string& name) {
    const TXMLNode found = IndexedChild(parent, name);
    // Debug builds (the tests and the fuzzer) check the index against a walk.
    assert(found == parent.FirstChildElement(name));
    return found;
  }

  TXMLNode IndexedChild(TXMLNode parent, const std::string& name) {
    if (walked_.count(parent.Handle()) != 0) return parent.FirstChildElement(name);
    auto p = index_.find(parent.Handle());
    if (p == index_.end()) return TXMLNode();
    auto n = p->second.find(NameKey(name));
    if (n == p->second.end()) return TXMLNode();
    Bucket& bucket = n->second;
    while (bucket.head < bucket.nodes.size()) {
      const TXMLNode node = bucket.nodes[bucket.head];
      if (node.Parent() == parent) return node;
      ++bucket.head;
    }
    bucket.nodes.clear();
    bucket.head = 0;
    return TXMLNode();
  }

  TXMLNode NewChild(TXMLNode parent, const std::string& name) {
    TXMLNode child = parent.AppendElement(name);
    Register(parent, child, name);
    return child;
  }

  TXMLNode FindOrNew(TXMLNode parent, const std::string& name) {
    TXMLNode child = Child(parent, name);
    return child ? child : NewChild(parent, name);
  }

  // WriteText's rule: the element's first text node takes the text.
  void SetText(TXMLNode element, std::string_view text) {
    auto it = firstText_.find(element.Handle());
    if (it != firstText_.end()) {
      it->second.SetValue(text);
      return;
    }
    // Elements made here have no text before their first AppendText; the
    // root and elements found by name were all made here too.
    firstText_.emplace(element.Handle(), element.AppendText(text));
  }

  // AddNode's rule: always a new text node.
  void AddText(TXMLNode element, std::string_view text) {
    TXMLNode node = element.AppendText(text);
    firstText_.emplace(element.Handle(), node);  // kept when there is one already
  }

  // An element for a name that may be empty: WriteText and AddNode give the
  // parent itself then.
  TXMLNode Write(TXMLNode parent, const std::string& name, std::string_view text) {
    TXMLNode target = name.empty() ? parent : FindOrNew(parent, name);
    SetText(target, text);
    return target;
  }
  TXMLNode Add(TXMLNode parent, const std::string& name, std::string_view text) {
    TXMLNode target = name.empty() ? parent : NewChild(parent, name);
    AddText(target, text);
    return target;
  }
  TXMLNode Force(TXMLNode parent, const std::string& name) { return name.empty() ? parent : FindOrNew(parent, name); }

  void MovePendingInto(TXMLNode row) {
    if (pending_.empty()) return;
    if (walked_.insert(row.Handle()).second) index_.erase(row.Handle());
    for (TXMLNode element : pending_) row.AppendChild(element);
    pending_.clear();
  }

  void SetCurrent(TXMLNode element) {
    current_ = element;
    currentName_ = element.Name();
  }

  void Push(TXMLNode element) {
    stack_.push_back(element);
    SetCurrent(element);
  }

  static std::string Strip(std::string_view name) { return TXMLTag::StripTagPrefix(name, "%"); }

  // --- lines --------------------------------------------------------------------

  // Handles lines[i]; returns the index of the last line consumed.
  size_t Line(const std::vector<std::string>& lines, size_t i) {
    const std::string& line = lines[i];
    if (line == "%txt" || line == "%dsp") return TextBlock(lines, i);
    const size_t eq = line.find('=');
    if (eq != std::string::npos && eq > 0) {
      size_t start = 0;
      while (start < eq && static_cast<unsigned char>(line[start]) <= 0x20) ++start;
      return ValueLine(lines, i, line.substr(start, eq - start), std::string_view(line).substr(eq + 1));
    }
    if (eq != std::string::npos) return i;  // begins with "="
    if (!line.empty() && line[0] == '%')
      OpenLine(line);
    else if (!line.empty() && line[0] == '/')
      CloseLine();
    return i;
  }

  size_t TextBlock(const std::vector<std::string>& lines, size_t i) {
    const std::string tag = lines[i];
    const std::string close = "/" + tag;
    std::string text;
    size_t j = i + 1;
    for (; j < lines.size() && lines[j] != close; ++j) {
      text += lines[j];
      text += "\r\n";
    }
    const size_t last = j < lines.size() ? j : lines.size() - 1;
    const std::string name = Strip(tag);
    TXMLNode element = j > i + 1 ? Write(current_, name, text) : Force(current_, name);
    pending_.push_back(element);
    if (tag == "%txt") {
      TXMLNode row = NewChild(current_, "line");
      MovePendingInto(row);
      lineList_.push_back(row);
    } else if (!lineList_.empty()) {
      MovePendingInto(lineList_.back());
    }
    return last;
  }

  void OpenLine(const std::string& line) {
    const std::string name = Strip(line);
    if (name.empty()) return;
    if (!SameName(currentName_, name))
      Push(OneOf(line, kAlwaysNewOpen) ? NewChild(current_, name) : FindOrNew(current_, name));
    pending_.clear();
  }

  void CloseLine() {
    if (stack_.size() <= 1) return;
    stack_.pop_back();
    SetCurrent(stack_.back());
  }

  size_t ValueLine(const std::vector<std::string>& lines, size_t i, std::string name, std::string_view value) {
    // 1. Block value.
    if (OneOf(name, kBlockValues) || (name == "%sheet" && !StartsWith(currentName_, "sheet"))) {
      TXMLNode block = Add(current_, Strip(name), value);
      Push(block);
      pending_.clear();
      return name == "%lvl" ? LevelBody(lines, i, block) : i;
    }
    // 2. Group sum.
    if (name == "%kbsum") {
      Push(NewChild(current_, "kbsum_" + std::string(value)));
      pending_.clear();
      return i;
    }
    // 3. Detail record.
    if (currentName_ == "blmtmeisai" && StartsWith(name, "%mt")) {
      if (name == "%mtlvl") lineList_.push_back(NewChild(current_, "mtdata"));
      if (!lineList_.empty()) Write(lineList_.back(), Strip(name), value);
      return i;
    }
    // 4. Block prefix.
    if ((StartsWith(name, "%bl") && name != "%blckline") || StartsWith(name, "%sp_tank_")) {
      const std::string stripped = Strip(name);
      if (SameName(currentName_, stripped)) {
        SetText(current_, value);
      } else {
        Push(OneOf(name, kAlwaysNewPrefixed) ? Add(current_, stripped, value) : Write(current_, stripped, value));
      }
      pending_.clear();
      return i;
    }
    // 5. Plain value.
    std::string text(value);
    size_t last = i;
    if (name == "%fnm" || StartsWith(name, "%cell[")) last = Continuation(lines, i, name == "%fnm", text);
    const size_t bracket = name.find('[');
    if (bracket != std::string::npos)
      name = name.substr(0, bracket) + "_" + ReplaceAll(RemoveChars(name.substr(bracket), "[]"), ",", "-");
    const std::string stripped = Strip(name);
    TXMLNode element = OneOf(name, kRepeatable) ? Add(current_, stripped, text) : Write(current_, stripped, text);
    pending_.push_back(element);
    const std::string elementName = element == current_ ? currentName_ : stripped;
    if (OneOf(elementName, kOutsideRows)) pending_.clear();
    if (OneOf(elementName, kVariables) && currentName_ == "blvar") pending_.clear();
    if (elementName == "typ" && TXMLTag::IsLineTypeKeyword(text)) MovePendingInto(NewChild(current_, "line"));
    return last;
  }

  size_t Continuation(const std::vector<std::string>& lines, size_t i, bool fnm, std::string& text) {
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const std::string& next = lines[j];
      if (StartsWith(next, "%") || StartsWith(next, "/%")) {
        if (!fnm) break;
        const std::string lineName = next.substr(0, next.find('='));
        if (xmlkit::IsValidName(TXMLTag::StripTagPrefix(lineName, "/%"))) break;
      }
      text += "\r\n";
      text += next;
    }
    return j - 1;
  }

  size_t LevelBody(const std::vector<std::string>& lines, size_t i, TXMLNode level) {
    size_t j = i + 1;
    for (; j < lines.size() && lines[j] != "/%lvl"; ++j) {
      const std::string& body = lines[j];
      const size_t eq = body.find('=');
      if (eq != std::string::npos && std::string_view(body).substr(0, eq) == "%alt")
        Write(level, "alt", std::string_view(body).substr(eq + 1));
      else
        Add(level, "line", body);
    }
    return j - 1;  // the close line is read again, as a close line
  }

  TXMLTag& tag_;
  TXMLNode current_;
  std::string currentName_;
  std::vector<TXMLNode> stack_;
  std::vector<TXMLNode> pending_;
  std::vector<TXMLNode> lineList_;
  std::unordered_map<void*, Children> index_;
  std::unordered_set<void*> walked_;  // parents that received moved elements
  std::unordered_map<void*, TXMLNode> firstText_;
};

}  // namespace

void TXMLTag::LoadFromText(std::string_view Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\r' && Text[i] != '\n') continue;
    lines.emplace_back(Text.substr(start, i - start));
    if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < Text.size()) lines.emplace_back(Text.substr(start));
  LoadFromLines(lines);
}

std::int32_t TXMLTag::LoadFromLines(const std::vector<std::string>& Lines) {
  ParseTagLines(Lines);
  return Root().ChildCount();
}

void TXMLTag::ParseTagLines(const std::vector<std::string>& Lines) { Reader(*this).Run(Lines); }

bool TXMLTag::IsLineTypeKeyword(std::string_view Value) {
  if (Value.empty()) return true;
  for (const char* keyword : {"全体図", "詳細図", "参照図", "算　式", "計算書", "改　頁"})
    if (Value == Sjis(keyword)) return true;
  return false;
}
