// What the XML kit's files share, inside the kit only: XmlEncodings.cpp
// starts libxml2 with the listed encodings, XmlLimits.cpp counts what a
// document will cost before libxml2 reads it, XmlKit.cpp parses, writes and
// edits documents.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xml/XmlKit.h"

namespace xmlkit::detail {

// --- Encodings (XmlEncodings.cpp) ---

// Starts libxml2 once, with our converters and no external entities, and
// silences libxml2's generic errors on the calling thread.
void Initialize();
// True when name, in any letter case, is one of the listed encodings.
bool IsListedEncoding(std::string_view name);
// What a document in an encoding off the list is told.
std::string UnsupportedEncoding(std::string_view name);
// The listed encodings, for a message.
extern const char* const kEncodingList;
std::string UpperName(std::string_view name);

// --- Limits (XmlLimits.cpp) ---

// Encodings in which the limit scanner cannot see the markup.
bool SpellsMarkupItsOwnWay(std::string_view name);
// What a refusal says: the document's file name and why.
std::string Refusal(std::string_view uri, const std::string& why);
std::string EncodingRefusal(std::string_view uri, std::string_view encoding);

// Counts what a document will cost from its bytes alone, in one pass that
// may be fed in pieces: the text size, the nodes, the depth and the
// attributes of each start tag ("=" outside quoted values). Markup characters
// are ASCII in every encoding the system meets (in code page 932 and UTF-8 no
// byte of a multibyte character is below 0x40); UTF-16 and UCS-4 are read in
// their units, told apart by the first four bytes as XML's appendix F does.
// The counts may differ a little from libxml2's (a text node split by a
// comment, say); they are limits, not a census.
// An internal subset of the document type declaration that holds anything is
// refused. One scanner reads one document; limits must outlive it.
class LimitScanner {
 public:
  LimitScanner(const Limits& limits, std::string_view uri);
  ~LimitScanner();
  LimitScanner(const LimitScanner&) = delete;
  LimitScanner& operator=(const LimitScanner&) = delete;

  // False once a limit is passed; Failure() then says which.
  bool Feed(const char* data, size_t size);
  const std::string& Failure() const;
  bool Failed() const;
  // Bytes per unit of the text: 1, 2 (UTF-16) or 4 (UCS-4).
  int Width() const;
  // The encoding the text is in, when it is none of the listed ones: the
  // name its declaration gives, or UCS-4 told by its first bytes.
  std::optional<std::string> UnlistedEncoding() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xmlkit::detail
