// Code page 932 conversion and case mapping.
//
// The system's table is the converter's "CP932" (Microsoft's table). Case mapping is a
// table built once: every double-byte code of code page 932 is decoded, mapped
// per code point with ICU's simple case mapping, and encoded back; a code
// whose mapped form is not a double-byte code of the page maps to itself.
#include "platform/win/Windows.h"

#include "platform/win/CaseTables.h"
#include "platform/win/Converter.h"
#include "platform/win/Cp932.h"
#include "platform/win/Cp932Conversion.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace win {
namespace {

// Case tables over the double-byte codes, indexed by (lead << 8) | trail.
struct CaseTables {
  std::vector<WORD> lower;
  std::vector<WORD> upper;

  CaseTables() : lower(0x10000), upper(0x10000) {
    for (unsigned code = 0; code < 0x10000; ++code) lower[code] = upper[code] = static_cast<WORD>(code);
    Converter decode("UTF-32LE", "CP932");
    Converter encode("CP932", "UTF-32LE");
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsDBCSLeadByte(static_cast<BYTE>(lead))) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        auto u = decode.Convert(std::string_view(bytes, 2));
        if (!u || u->size() != 4) continue;
        UChar32 cp;
        std::memcpy(&cp, u->data(), 4);
        const unsigned code = (lead << 8) | trail;
        lower[code] = Remap(encode, u_tolower(cp), code);
        upper[code] = Remap(encode, u_toupper(cp), code);
      }
    }
  }

  static WORD Remap(Converter& encode, UChar32 mapped, unsigned code) {
    char buf[4];
    std::memcpy(buf, &mapped, 4);
    auto back = encode.Convert(std::string_view(buf, 4));
    if (!back || back->size() != 2 || !IsDBCSLeadByte(static_cast<BYTE>((*back)[0]))) return static_cast<WORD>(code);
    return static_cast<WORD>((static_cast<BYTE>((*back)[0]) << 8) | static_cast<BYTE>((*back)[1]));
  }
};

const CaseTables& Tables() {
  static const CaseTables tables;
  return tables;
}

}  // namespace

namespace system {

std::optional<std::string> Cp932ToUtf8(std::string_view text) {
  thread_local Converter c("UTF-8", "CP932");
  return c.Convert(text);
}

std::optional<std::string> Utf8ToCp932(std::string_view text) {
  thread_local Converter c("CP932", "UTF-8");
  return c.Convert(text);
}

}  // namespace system

const std::vector<WORD>& DoubleByteCaseTable(bool toLower) { return toLower ? Tables().lower : Tables().upper; }

}  // namespace win
