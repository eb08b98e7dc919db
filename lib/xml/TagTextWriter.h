// The tag-text writer's line rules (grammar in doc/tag_text.md): one line
// per element in document order, element text appended to its element's
// line. TXMLTag's SaveToText, SaveToLines and WriteTagLines write through
// them. Tags are code page 932 text.
#pragma once

#include <string>
#include <string_view>

namespace tagtext {

// True when the element's line opens a block (its children follow on lines
// of their own); ParentTag is "" for a child of the document.
bool IsBlockTag(std::string_view Tag, std::string_view ParentTag);
// The tag as a value element's line writes it: a "[...]" family's brackets
// restored from the element name, the "%" left out where the format drops it.
std::string ValueTag(std::string Tag, std::string_view ParentTag);

}  // namespace tagtext
