// The code page of a table's text, table by table, for tools that show any
// table (the system's own path takes the header's, 932 for tables without
// one).
//
// Evidence, strongest first:
//   1. an option for the table or for every table (OpenOptions);
//   2. the header's code page, when the table's text and field names decode
//      in it;
//   3. otherwise (no code page, 0, or text that does not decode) the
//      language driver: its collation byte and sort order name name the
//      candidates (Roman-8, 437 and 850 only come from there), and the
//      character set detector chooses among those that decode;
//   4. when no candidate decodes, the detector alone; else code page 932.
// Whatever wins, when the detector clearly sees another script (1251 text
// under a 1252 header reads "Âíåøíèé ìèð") the choice says so in looksLike,
// for the caller to flag. At most kSampleLimit bytes of text are examined.
//
// Roman-8 has no system code page on Windows: it is converted by a table of
// our own, the same on both systems, under the number kRoman8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bde/TableInfo.h"

namespace bde {

inline constexpr std::uint16_t kRoman8 = 1051;  // IBM's number for HP Roman-8
inline constexpr std::uint16_t kUtf8CodePage = 65001;
inline constexpr std::size_t kSampleLimit = 64 * 1024;

// The code page that a name gives: a number ("866"), "cp866", "ibm866",
// "windows-1251", "iso-8859-5", "roman8" (also "roman-8", "hp-roman8"),
// "utf-8", "shift_jis", "gbk", "big5", "koi8-r"; letter case does not
// matter. Empty for anything else and for 0.
std::optional<std::uint16_t> ParseCodePage(std::string_view name);
// For messages and listings: "Roman-8", "UTF-8", else the number.
std::string CodePageName(std::uint16_t codePage);
// "header", "hint", "detected", "option", "default".
const char* CodePageReasonName(CodePageReason reason);

// Adds a command-line style code page option to options: "N" for every
// table, "TABLE=N" for one (split at the last "="), N as ParseCodePage takes
// it. False, options unchanged, when N is no code page or TABLE is empty.
bool AddCodePageOption(OpenOptions& options, std::string_view value);
// The code page that options name for the table in file (a path or a file
// name), -1 when none: its own entry, else options.codePage.
int OptionCodePage(const OpenOptions& options, std::string_view file);

// The code pages that a language driver implies (FORMAT's pairs), the
// likelier first; the sort order name is asked before the collation byte.
std::vector<std::uint16_t> HintedCodePages(std::uint8_t collation, std::string_view sortOrderName);

struct CodePageEvidence {
  std::uint16_t headerCodePage = 0;  // 0: none (3.x) or 0 stored
  std::uint8_t collation = 0;
  bool hasCollation = true;  // false: the byte says nothing (its value is ignored)
  std::string sortOrderName;
  std::vector<std::string> texts;  // field names and sampled values, as stored
  int option = -1;                 // the caller's code page, -1 for none
};
CodePageChoice ChooseCodePage(const CodePageEvidence& evidence);

// The name under which the system's converter (win::Converter) knows a code
// page; empty when it does not (Roman-8 is ours: see CodePageConverter).
std::optional<std::string> ConverterName(unsigned codePage);

// Text of one code page converted into a character set named as
// win::Converter names them ("UTF-8", "CP932", "UTF-32LE"), Roman-8
// included. Refuses, never replaces. One thread at a time.
class CodePageConverter {
 public:
  CodePageConverter(std::string_view to, std::uint16_t codePage);
  ~CodePageConverter();
  CodePageConverter(CodePageConverter&&) noexcept;
  CodePageConverter& operator=(CodePageConverter&&) noexcept;

  bool Valid() const;
  // As win::Converter::Convert: empty when in does not convert, *failedAt
  // then the offset of the first byte that failed.
  std::optional<std::string> Convert(std::string_view in, std::size_t* failedAt = nullptr);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace bde
