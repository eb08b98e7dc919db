// Code page 932 conversion and case mapping through the system.
//
// Every conversion names code page 932 (or UTF-8) itself and refuses what
// does not convert, so the machine's ANSI code page never matters. Case
// mapping is a table over the double-byte codes, built once like the Linux
// one: each code decoded, mapped with the Japanese locale's rules and encoded
// back, as LCMapStringA does, so that a character the page has two codes for
// comes back as its preferred one (ED 40 as FA 5C) whether or not it has a
// case; a code whose mapped form is not a double-byte code of the page maps
// to itself.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win/CaseTables.h"
#include "platform/win/Cp932Conversion.h"
#include "platform/win/Windows.h"
#include "platform/win/windows/Native.h"

namespace win {
namespace native {
namespace {

constexpr UINT kCp932 = 932;

std::optional<std::wstring> ToWide(UINT codePage, std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > 0x7FFFFFFF) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return std::nullopt;
  }
  const int inLen = static_cast<int>(text.size());
  const int need = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), inLen, nullptr, 0);
  if (need <= 0) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return std::nullopt;
  }
  std::wstring out(static_cast<size_t>(need), L'\0');
  if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), inLen, out.data(), need) != need) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> FromWide(UINT codePage, std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > 0x3FFFFFFF) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return std::nullopt;
  }
  const int inLen = static_cast<int>(text.size());
  // UTF-8 reports unpaired surrogates itself; code page 932 says through the
  // default character whether anything had no mapping.
  const bool utf8 = codePage == CP_UTF8;
  const ::DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  ::BOOL usedDefault = FALSE;
  ::BOOL* check = utf8 ? nullptr : &usedDefault;
  const int need = ::WideCharToMultiByte(codePage, flags, text.data(), inLen, nullptr, 0, nullptr, check);
  if (need <= 0 || usedDefault) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return std::nullopt;
  }
  std::string out(static_cast<size_t>(need), '\0');
  if (::WideCharToMultiByte(codePage, flags, text.data(), inLen, out.data(), need, nullptr, check) != need ||
      usedDefault) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::wstring> Wide(std::string_view text) {
  auto utf8 = Cp932ToUtf8(text);
  if (!utf8) return std::nullopt;
  return ToWide(CP_UTF8, *utf8);
}

std::optional<std::string> Narrow(std::wstring_view text) {
  auto utf8 = FromWide(CP_UTF8, text);
  if (!utf8) return std::nullopt;
  return Utf8ToCp932(*utf8);
}

}  // namespace native

namespace system {

std::optional<std::string> Cp932ToUtf8(std::string_view text) {
  auto wide = native::ToWide(native::kCp932, text);
  if (!wide) return std::nullopt;
  return native::FromWide(CP_UTF8, *wide);
}

std::optional<std::string> Utf8ToCp932(std::string_view text) {
  auto wide = native::ToWide(CP_UTF8, text);
  if (!wide) return std::nullopt;
  return native::FromWide(native::kCp932, *wide);
}

}  // namespace system

namespace {

// Case tables over the double-byte codes, indexed by (lead << 8) | trail.
struct CaseTables {
  std::vector<WORD> lower;
  std::vector<WORD> upper;

  CaseTables() : lower(0x10000), upper(0x10000) {
    for (unsigned code = 0; code < 0x10000; ++code) lower[code] = upper[code] = static_cast<WORD>(code);
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsDBCSLeadByte(static_cast<BYTE>(lead))) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        wchar_t unit = 0;
        if (::MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, 2, &unit, 1) != 1) continue;
        const unsigned code = (lead << 8) | trail;
        lower[code] = Remap(unit, LCMAP_LOWERCASE, code);
        upper[code] = Remap(unit, LCMAP_UPPERCASE, code);
      }
    }
  }

  static WORD Remap(wchar_t unit, ::DWORD flags, unsigned code) {
    wchar_t mapped = 0;
    if (::LCMapStringEx(L"ja-JP", flags, &unit, 1, &mapped, 1, nullptr, nullptr, 0) != 1)
      return static_cast<WORD>(code);
    char back[4] = {};
    ::BOOL usedDefault = FALSE;
    const int n =
        ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, &mapped, 1, back, sizeof back, nullptr, &usedDefault);
    if (n != 2 || usedDefault || !IsDBCSLeadByte(static_cast<BYTE>(back[0]))) return static_cast<WORD>(code);
    return static_cast<WORD>((static_cast<BYTE>(back[0]) << 8) | static_cast<BYTE>(back[1]));
  }
};

const CaseTables& Tables() {
  static const CaseTables tables;
  return tables;
}

}  // namespace

const std::vector<WORD>& DoubleByteCaseTable(bool toLower) { return toLower ? Tables().lower : Tables().upper; }

}  // namespace win
