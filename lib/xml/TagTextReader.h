// The tag-text reader: rebuilds a document's element tree from the order of
// "%"-tag lines (grammar in doc/tag_text.md). TXMLTag's LoadFromText,
// LoadFromLines and ParseTagLines read through it.
#pragma once

#include <string>
#include <vector>

class TXMLTag;

namespace tagtext {

// Replaces Document by the one that Lines describe. Reports no syntax
// errors; a tag that is no valid element name raises xmlkit::EDomError and
// leaves the document as far as it was built. One document per call; calls
// on different documents may run on different threads.
void ReadTagLines(TXMLTag& Document, const std::vector<std::string>& Lines);

}  // namespace tagtext
