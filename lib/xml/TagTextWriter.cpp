// The tag-text writer: one line per element in document order, element text
// appended to its element's line (grammar in doc/tag_text.md). The walk keeps
// its own stack, so that a deeply nested document cannot exhaust the call
// stack. Tags are split at "_" by walking whole characters (CharPos): the
// second byte of a double-byte character can be that byte (ダ is 83 5F).
#include "lib/xml/TagTextWriter.h"

#include <algorithm>

#include "lib/core/LibStr.h"
#include "lib/xml/UnitXMLTag.h"

namespace {

using xmlkit::NodeType;

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

template <size_t N>
bool OneOf(std::string_view s, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

constexpr std::string_view kBlockTags[] = {"%sheetform",    "%sheetattr", "%sheetdata", "%sheetlink", "%colsattr",
                                           "%rowsattr",     "%cellattr",  "%celldata",  "%seko",      "%skh",
                                           "%skb",          "%utt",       "%att",       "%lvl",       "%case",
                                           "%entry_tank_t", "%grp_uti_b"};
constexpr std::string_view kBlockTagsWithEquals[] = {"%blseko", "%bldays", "%seko", "%sheet",
                                                     "%skb",    "%lvl",    "%case", "%sp_tank_uwk_e"};
constexpr std::string_view kBracketFamilies[] = {
    "%list_",     "%cols_",     "%rows_",       "%cell_",       "%listfoot_",  "%colsfoot_",
    "%rowsfoot_", "%cellfoot_", "%colsize_",    "%rowsize_",    "%delcol_",    "%delrow_",
    "%margecol_", "%margerow_", "%coloutflag_", "%rowoutflag_", "%colorpalet_"};
constexpr std::string_view kSheetParents[] = {"%sheetattr", "%sheetdata", "%sheetlink"};

}  // namespace

bool tagtext::IsBlockTag(std::string_view tag, std::string_view parentTag) {
  return (StartsWith(tag, "%bl") && tag != "%blckline") || (tag == "%sheet" && parentTag.empty()) ||
         OneOf(tag, kBlockTags) || StartsWith(tag, "%sp_tank_");
}

std::string tagtext::ValueTag(std::string tag, std::string_view parentTag) {
  for (std::string_view family : kBracketFamilies) {
    if (!StartsWith(tag, family)) continue;
    const auto cut = static_cast<size_t>(CharPos(tag, '_'));  // the one of the prefix
    tag = tag.substr(0, cut - 1) + "[" + ReplaceAll(tag.substr(cut), "-", ",") + "]";
    break;
  }
  bool drop = StartsWith(tag, "%ColorPalette");
  if (!drop && tag != "%sheet") {
    const std::string second = MidChars(tag, 2, 1);
    drop = (parentTag == "%bltpna" && CharCount(tag) == 4 && (second == "A" || second == "S" || second == "C")) ||
           OneOf(parentTag, kSheetParents);
  }
  return drop ? tag.substr(1) : tag;
}

std::string TXMLTag::JoinTextLines(std::string_view Text) {
  std::string result;
  result.reserve(Text.size() + 16);
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\r' && Text[i] != '\n') {
      result += Text[i];
      continue;
    }
    if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    if (i + 1 < Text.size()) result += "\r\n";  // a break at the very end starts no further line
  }
  return result;
}

void TXMLTag::WriteTagLines(std::vector<std::string>& Lines, TXMLNode Node, std::string_view ParentTag) {
  struct Frame {
    TXMLNode node;    // the element whose children are being written
    std::string tag;  // its own tag, passed to the children
    TXMLNode next;    // the child to write next
  };
  std::vector<Frame> stack;

  // Writes the line of one node; returns the tag it passes to its children.
  auto visit = [&](TXMLNode node, std::string_view parentTag) -> std::string {
    const NodeType type = node.Type();
    if (type == NodeType::Text) {
      const std::string value = node.Value();
      if (value == "\n" || Lines.empty()) return {};
      std::string& last = Lines.back();
      if (last == "%txt" || last == "%dsp") {
        if (!value.empty()) Lines.push_back(JoinTextLines(value));
      } else {
        last += JoinTextLines(value);
      }
      return {};
    }
    if (type != NodeType::Element) return {};
    const std::string name = node.Name();
    if (SameName(name, RootName()) || name == "line" || name == "mtdata") {
      if (name == "line" && parentTag == "%lvl") Lines.emplace_back();
      return {};
    }
    const std::string tag = "%" + name;
    if (tagtext::IsBlockTag(tag, parentTag)) {
      Lines.push_back(OneOf(tag, kBlockTagsWithEquals) ? tag + "=" : tag);
      return tag;
    }
    if (StartsWith(tag, "%kbsum_")) {
      const auto cut = static_cast<size_t>(CharPos(tag, '_'));  // the one of "%kbsum_"
      Lines.push_back(tag.substr(0, cut - 1) + "=" + ReplaceAll(tag.substr(cut), "-", ","));
      return tag.substr(0, cut - 1);
    }
    if (tag == "%txt" || tag == "%dsp") {
      Lines.push_back(tag);
      return tag;
    }
    Lines.push_back(tagtext::ValueTag(tag, parentTag) + "=");
    return {};
  };

  stack.push_back({Node, visit(Node, ParentTag), Node.FirstChild()});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (!top.next) {
      if (top.node.Type() == NodeType::Element && !top.tag.empty()) Lines.push_back("/" + top.tag);
      stack.pop_back();
      continue;
    }
    const TXMLNode child = top.next;
    top.next = child.NextSibling();
    std::string childTag = visit(child, top.tag);
    stack.push_back({child, std::move(childTag), child.FirstChild()});
  }
}

std::int32_t TXMLTag::SaveToLines(std::vector<std::string>& Lines) {
  Lines.clear();
  WriteTagLines(Lines, Document().AsNode(), "");
  return static_cast<std::int32_t>(Lines.size());
}

std::string TXMLTag::SaveToText() {
  std::vector<std::string> lines;
  SaveToLines(lines);
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}
