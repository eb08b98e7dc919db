// The tag-text reader: rebuilds the element tree from the order of "%"-tag
// lines (grammar in doc/tag_text.md).
//
// Find-or-create runs for every value line, and any element may gather
// hundreds of thousands of children, so children are looked up through an
// index instead of a walk. The index lists, per parent and name, the elements
// in the order they were appended, moved ones included. Elements are only
// ever appended at the end (a move appends too), so the first live entry is
// the first child of that name, exactly what a walk finds. An entry is live
// while its element has not moved since: an element moved into an indexed
// parent counts its moves, and an entry remembers the count it was made at,
// so that an element moved away and back, or to the end of its own parent, is
// found only where it now is.
//
// Rows are made to receive moved elements, and nearly all stay small: they
// are walked, which costs less than indexing each, until one holds more than
// kWalkedRowLimit elements and is indexed from then on.
//
// Names are split at single-byte characters by walking whole characters
// (CharPos), never by a byte search: the second byte of a double-byte
// character can be the byte of "[" (ー is 81 5B).
//
// Every line, name and key is a view into the text where it can be: a large
// text holds a million lines, and an allocation for each cost more than
// building the element. The reader's own tables live in one arena, released
// at once when the read ends.
#include "lib/xml/TagTextReader.h"

#include <algorithm>
#include <cassert>
#include <memory_resource>
#include <unordered_map>

#include "lib/core/LibStr.h"
#include "lib/xml/UnitXMLTag.h"
#include "platform/win/Cp932.h"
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

// Bit n set when a name of the list is n bytes long (all are shorter than 64).
template <size_t N>
constexpr std::uint64_t Lengths(const std::string_view (&list)[N]) {
  std::uint64_t lengths = 0;
  for (const std::string_view name : list) lengths |= std::uint64_t{1} << name.size();
  return lengths;
}

// Whether s is one of List: most lines are of no length in it, and go by
// without a compare.
template <const auto& List>
bool OneOf(std::string_view s) {
  constexpr std::uint64_t lengths = Lengths(List);
  return s.size() < 64 && ((lengths >> s.size()) & 1) != 0 &&
         std::find(std::begin(List), std::end(List), s) != std::end(List);
}

// Hashes strings and views alike, so that a view finds a stored key.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// NameKey without a copy for the names nearly all texts hold: an ASCII name
// is its own key.
class Key {
 public:
  explicit Key(std::string_view name) : view_(name) {
    if (!IsAscii(name)) view_ = owned_ = NameKey(name);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  std::string_view View() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

using Lines = std::vector<std::string_view>;

class Reader {
 public:
  explicit Reader(TXMLTag& tag) : tag_(tag) {}

  void Run(const Lines& lines) {
    tag_.NewDocument();
    const TXMLNode root = tag_.Root();
    stack_.push_back(root);
    SetCurrent(root);
    for (size_t i = 0; i < lines.size(); ++i) i = Line(lines, i);
  }

 private:
  struct Entry {
    TXMLNode node;
    std::uint32_t moves;  // the element's move count when the entry was made
  };
  struct Bucket {
    explicit Bucket(std::pmr::memory_resource* arena) : entries(arena) {}
    std::pmr::vector<Entry> entries;
    size_t head = 0;  // entries before it are stale
  };
  using Children = std::pmr::unordered_map<std::pmr::string, Bucket, KeyHash, std::equal_to<>>;
  template <typename T>
  using NodeMap = std::pmr::unordered_map<void*, T>;
  static constexpr int kWalkedRowLimit = 32;

  // --- the indexed tree -------------------------------------------------------

  std::uint32_t Moves(TXMLNode element) const {
    if (moves_.empty()) return 0;
    auto it = moves_.find(element.Handle());
    return it == moves_.end() ? 0 : it->second;
  }

  // child has been appended to parent, made there (key is its NameKey) or
  // moved there. Index keys are NameKey: two codes of one character name one
  // element.
  void Register(TXMLNode parent, TXMLNode child, std::string_view key) {
    if (!CountedInWalked(parent)) BucketOf(Indexed(parent), key).entries.push_back({child, 0});
  }
  // An element's key is the NameKey of its own name, made only for an indexed
  // parent: a row that is walked needs none.
  void RegisterMoved(TXMLNode parent, TXMLNode child) {
    if (!CountedInWalked(parent))
      BucketOf(Indexed(parent), NameKey(child.Name())).entries.push_back({child, ++moves_[child.Handle()]});
  }

  // True when parent is walked: it has counted one child more, and is indexed
  // from now on once it holds too many.
  bool CountedInWalked(TXMLNode parent) {
    auto walked = walked_.find(parent.Handle());
    if (walked == walked_.end()) return false;
    if (++walked->second > kWalkedRowLimit) IndexChildren(parent);
    return true;
  }

  // The index of parent's children, made when there is none. Nearly all
  // lines in a row look into the same parent as the line before.
  Children& Indexed(TXMLNode parent) {
    if (parent.Handle() != lastParent_) {
      lastChildren_ = &index_.try_emplace(parent.Handle()).first->second;  // takes the arena
      lastParent_ = parent.Handle();
    }
    return *lastChildren_;
  }

  Bucket& BucketOf(Children& children, std::string_view key) {
    auto it = children.find(key);
    if (it == children.end())
      it = children.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(&arena_)).first;
    return it->second;
  }

  void IndexChildren(TXMLNode parent) {
    walked_.erase(parent.Handle());
    Children& children = Indexed(parent);
    for (TXMLNode c = parent.FirstChild(); c; c = c.NextSibling())
      if (c.Type() == NodeType::Element) BucketOf(children, NameKey(c.Name())).entries.push_back({c, Moves(c)});
  }

  // The first live entry of bucket, which files children of parent.
  TXMLNode FirstLive(Bucket& bucket, TXMLNode parent) {
    while (bucket.head < bucket.entries.size()) {
      const Entry& entry = bucket.entries[bucket.head];
      if (entry.node.Parent() == parent && entry.moves == Moves(entry.node)) return entry.node;
      ++bucket.head;
    }
    bucket.entries.clear();
    bucket.head = 0;
    return TXMLNode();
  }

  TXMLNode NewChild(TXMLNode parent, std::string_view name, std::string_view key) {
    TXMLNode child = parent.AppendElement(name);
    Register(parent, child, key);
    return child;
  }
  TXMLNode NewChild(TXMLNode parent, std::string_view name) { return NewChild(parent, name, Key(name).View()); }

  // The first child element of parent named name (whose key is key), made
  // when there is none.
  TXMLNode FindOrNew(TXMLNode parent, std::string_view name, std::string_view key) {
    if (walked_.count(parent.Handle()) != 0) {
      const TXMLNode child = parent.FirstChildElement(name);
      return child ? child : NewChild(parent, name, key);
    }
    // One look into the index finds the element or files the new one.
    Bucket& bucket = BucketOf(Indexed(parent), key);
    const TXMLNode found = FirstLive(bucket, parent);
    // Debug builds (the tests and the fuzzer) check the index against a walk.
    assert(found == parent.FirstChildElement(name));
    if (found) return found;
    const TXMLNode child = parent.AppendElement(name);
    bucket.entries.push_back({child, 0});
    return child;
  }
  TXMLNode FindOrNew(TXMLNode parent, std::string_view name) { return FindOrNew(parent, name, Key(name).View()); }

  // WriteText's rule: the element's first text node takes the text. Text
  // nodes are only ever appended and never move, so an element whose first
  // child is text has it as its first text node, and one with no child has
  // none; only the first text of an element that had children then is kept
  // in firstText_, which spares the walk past them.
  void SetText(TXMLNode element, std::string_view text) {
    const TXMLNode first = element.FirstChild();
    if (first.Type() == NodeType::Text) {
      first.SetValue(text);
      return;
    }
    if (!first) {
      element.AppendText(text);
      return;
    }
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
    const TXMLNode first = element.FirstChild();
    TXMLNode node = element.AppendText(text);
    if (first && first.Type() != NodeType::Text)
      firstText_.emplace(element.Handle(), node);  // kept when there is one already
  }

  // An element for a name that may be empty: WriteText and AddNode give the
  // parent itself then.
  // key is the name's NameKey.
  TXMLNode Write(TXMLNode parent, std::string_view name, std::string_view key, std::string_view text) {
    TXMLNode target = name.empty() ? parent : FindOrNew(parent, name, key);
    SetText(target, text);
    return target;
  }
  TXMLNode Add(TXMLNode parent, std::string_view name, std::string_view key, std::string_view text) {
    TXMLNode target = name.empty() ? parent : NewChild(parent, name, key);
    AddText(target, text);
    return target;
  }
  TXMLNode Write(TXMLNode parent, std::string_view name, std::string_view text) {
    return Write(parent, name, Key(name).View(), text);
  }
  TXMLNode Add(TXMLNode parent, std::string_view name, std::string_view text) {
    return Add(parent, name, Key(name).View(), text);
  }
  TXMLNode Force(TXMLNode parent, std::string_view name) {
    return name.empty() ? parent : FindOrNew(parent, name, Key(name).View());
  }

  void MovePendingInto(TXMLNode row) {
    if (pending_.empty()) return;
    if (index_.count(row.Handle()) == 0) walked_.emplace(row.Handle(), 0);
    for (const TXMLNode node : pending_) {
      row.AppendChild(node);
      RegisterMoved(row, node);
    }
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

  // StripTagPrefix(name, "%"): the "%"s among the first two characters are
  // dropped, which leaves a view into name unless a "/" stands before one.
  static std::string_view Strip(std::string_view name, std::string& scratch) {
    if (name.starts_with("/%")) return scratch = TXMLTag::StripTagPrefix(name, "%");
    size_t i = 0;
    while (i < 2 && i < name.size() && name[i] == '%') ++i;
    return name.substr(i);
  }

  // --- lines --------------------------------------------------------------------

  // Handles lines[i]; returns the index of the last line consumed.
  size_t Line(const Lines& lines, size_t i) {
    const std::string_view line = lines[i];
    if (line == "%txt" || line == "%dsp") return TextBlock(lines, i);
    const int eq = CharPos(line, '=');
    if (eq > 1) {
      size_t start = 0;
      while (start < static_cast<size_t>(eq - 1) && static_cast<unsigned char>(line[start]) <= 0x20) ++start;
      return ValueLine(lines, i, line.substr(start, eq - 1 - start), line.substr(eq));
    }
    if (eq == 1) return i;  // begins with "="
    if (!line.empty() && line[0] == '%')
      OpenLine(line);
    else if (!line.empty() && line[0] == '/')
      CloseLine();
    return i;
  }

  size_t TextBlock(const Lines& lines, size_t i) {
    const std::string_view tag = lines[i];
    std::string close = "/";
    close += tag;
    std::string text;
    size_t j = i + 1;
    for (; j < lines.size() && lines[j] != close; ++j) {
      text += lines[j];
      text += "\r\n";
    }
    const size_t last = j < lines.size() ? j : lines.size() - 1;
    const std::string_view name = tag.substr(1);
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

  void OpenLine(std::string_view line) {
    std::string scratch;
    const std::string_view name = Strip(line, scratch);
    if (name.empty()) return;
    if (!SameName(currentName_, name))
      Push(OneOf<kAlwaysNewOpen>(line) ? NewChild(current_, name) : FindOrNew(current_, name));
    pending_.clear();
  }

  void CloseLine() {
    if (stack_.size() <= 1) return;
    stack_.pop_back();
    SetCurrent(stack_.back());
  }

  // The element name of a name in bracket form, "[" at bracket: "_", then
  // the rest without its "[" and "]" and with "-" for each ",", taken a
  // character at a time.
  static std::string Bracketed(std::string_view name, size_t bracket) {
    std::string result(name.substr(0, bracket));
    result += '_';
    for (size_t i = bracket; i < name.size();) {
      const size_t n = win::CharBytes(name, i);
      if (n == 1 && (name[i] == '[' || name[i] == ']')) {
      } else if (n == 1 && name[i] == ',') {
        result += '-';
      } else {
        result.append(name.substr(i, n));
      }
      i += n;
    }
    return result;
  }

  size_t ValueLine(const Lines& lines, size_t i, std::string_view name, std::string_view value) {
    std::string scratch;
    // 1. Block value.
    if (OneOf<kBlockValues>(name) || (name == "%sheet" && !StartsWith(currentName_, "sheet"))) {
      TXMLNode block = Add(current_, Strip(name, scratch), value);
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
      if (!lineList_.empty()) Write(lineList_.back(), Strip(name, scratch), value);
      return i;
    }
    // 4. Block prefix.
    if ((StartsWith(name, "%bl") && name != "%blckline") || StartsWith(name, "%sp_tank_")) {
      const std::string_view stripped = Strip(name, scratch);
      if (SameName(currentName_, stripped)) {
        SetText(current_, value);
      } else {
        Push(OneOf<kAlwaysNewPrefixed>(name) ? Add(current_, stripped, value) : Write(current_, stripped, value));
      }
      pending_.clear();
      return i;
    }
    // 5. Plain value.
    std::string_view text = value;
    std::string continued;
    size_t last = i;
    if (name == "%fnm" || StartsWith(name, "%cell[")) {
      continued = value;
      last = Continuation(lines, i, name == "%fnm", continued);
      text = continued;
    }
    std::string bracketed;
    if (const int bracket = CharPos(name, '['); bracket > 0) {
      bracketed = Bracketed(name, static_cast<size_t>(bracket - 1));
      name = bracketed;
    }
    const std::string_view stripped = Strip(name, scratch);
    const Key key(stripped);
    TXMLNode element = OneOf<kRepeatable>(name) ? Add(current_, stripped, key.View(), text)
                                                : Write(current_, stripped, key.View(), text);
    pending_.push_back(element);
    const std::string_view elementName = element == current_ ? std::string_view(currentName_) : stripped;
    if (OneOf<kOutsideRows>(elementName)) pending_.clear();
    if (OneOf<kVariables>(elementName) && currentName_ == "blvar") pending_.clear();
    if (elementName == "typ" && TXMLTag::IsLineTypeKeyword(text)) MovePendingInto(NewChild(current_, "line"));
    return last;
  }

  size_t Continuation(const Lines& lines, size_t i, bool fnm, std::string& text) {
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const std::string_view next = lines[j];
      if (StartsWith(next, "%") || StartsWith(next, "/%")) {
        if (!fnm) break;
        const int eq = CharPos(next, '=');
        const std::string_view lineName = eq > 0 ? next.substr(0, static_cast<size_t>(eq - 1)) : next;
        if (xmlkit::IsValidName(TXMLTag::StripTagPrefix(lineName, "/%"))) break;
      }
      text += "\r\n";
      text += next;
    }
    return j - 1;
  }

  size_t LevelBody(const Lines& lines, size_t i, TXMLNode level) {
    size_t j = i + 1;
    for (; j < lines.size() && lines[j] != "/%lvl"; ++j) {
      const std::string_view body = lines[j];
      const int eq = CharPos(body, '=');
      if (eq > 0 && body.substr(0, static_cast<size_t>(eq - 1)) == "%alt")
        Write(level, "alt", body.substr(static_cast<size_t>(eq)));
      else
        Add(level, "line", body);
    }
    return j - 1;  // the close line is read again, as a close line
  }

  TXMLTag& tag_;
  // Before the tables that take their memory from it.
  std::pmr::monotonic_buffer_resource arena_;
  TXMLNode current_;
  std::string currentName_;
  std::vector<TXMLNode> stack_;
  // Elements waiting to be moved into a row. A sheet's cells all wait: the
  // arena spares the large blocks that growing would free.
  std::pmr::vector<TXMLNode> pending_{&arena_};
  std::vector<TXMLNode> lineList_;
  NodeMap<Children> index_{&arena_};
  void* lastParent_ = nullptr;  // the parent Indexed last gave, and its index
  Children* lastChildren_ = nullptr;
  NodeMap<std::uint32_t> moves_{&arena_};  // elements moved into indexed parents, and how often
  NodeMap<int> walked_{&arena_};           // rows walked for now, and the elements they got
  NodeMap<TXMLNode> firstText_{&arena_};
};

}  // namespace

void TXMLTag::LoadFromText(std::string_view Text) {
  Lines lines;
  lines.reserve(static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n')) + 1);
  size_t start = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\r' && Text[i] != '\n') continue;
    lines.push_back(Text.substr(start, i - start));
    if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < Text.size()) lines.push_back(Text.substr(start));
  Reader(*this).Run(lines);
}

std::int32_t TXMLTag::LoadFromLines(const std::vector<std::string>& Lines) {
  ParseTagLines(Lines);
  return Root().ChildCount();
}

void tagtext::ReadTagLines(TXMLTag& Document, const std::vector<std::string>& Lines) {
  Reader(Document).Run(::Lines(Lines.begin(), Lines.end()));
}

void TXMLTag::ParseTagLines(const std::vector<std::string>& Lines) { tagtext::ReadTagLines(*this, Lines); }

bool TXMLTag::IsLineTypeKeyword(std::string_view Value) {
  if (Value.empty()) return true;
  for (const char* keyword : {"全体図", "詳細図", "参照図", "算　式", "計算書", "改　頁"})
    if (Value == Sjis(keyword)) return true;
  return false;
}
