// win::Converter through the system's code pages: MultiByteToWideChar and
// WideCharToMultiByte with the flags that refuse instead of replacing.
#include "platform/win/Converter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/win/windows/Native.h"

namespace win {
namespace {

constexpr unsigned kUtf32 = 12000;  // the system's number for UTF-32LE, which it does not convert

// The code page of an iconv name ("UTF-8", "CP1252", "IBM437",
// "WINDOWS-1251", "UTF-32LE"); 0 when it is none the system has.
unsigned CodePageOf(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "UTF-8" || upper == "UTF8") return CP_UTF8;
  if (upper == "UTF-16LE") return 1200;
  if (upper == "UTF-32LE") return kUtf32;
  for (const char* prefix : {"CP", "IBM", "WINDOWS-"}) {
    const std::size_t n = std::strlen(prefix);
    if (upper.size() <= n || upper.compare(0, n, prefix) != 0) continue;
    char* end = nullptr;
    const unsigned long number = std::strtoul(upper.c_str() + n, &end, 10);
    if (*end != '\0' || number == 0 || number > 65535) return 0;
    return ::IsValidCodePage(static_cast<::UINT>(number)) ? static_cast<unsigned>(number) : 0;
  }
  return 0;
}

std::optional<std::wstring> ToWide(unsigned codePage, std::string_view in) {
  if (in.empty()) return std::wstring();
  if (codePage == kUtf32) {
    if (in.size() % 4 != 0) return std::nullopt;
    std::wstring out;
    for (std::size_t i = 0; i < in.size(); i += 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(in.data() + i);
      const std::uint32_t cp = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
      if (cp >= 0x10000) {
        out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out += static_cast<wchar_t>(cp);
      }
    }
    return out;
  }
  const int inLen = static_cast<int>(in.size());
  const int need = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), inLen, nullptr, 0);
  if (need <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(need), L'\0');
  if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), inLen, out.data(), need) != need)
    return std::nullopt;
  return out;
}

std::optional<std::string> FromWide(unsigned codePage, std::wstring_view in) {
  if (in.empty()) return std::string();
  if (codePage == kUtf32) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      std::uint32_t cp = static_cast<std::uint16_t>(in[i]);
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size()) {
        const std::uint32_t low = static_cast<std::uint16_t>(in[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      for (int k = 0; k < 4; ++k) out += static_cast<char>((cp >> (8 * k)) & 0xFF);
    }
    return out;
  }
  const int inLen = static_cast<int>(in.size());
  // UTF-8 and UTF-16 take neither flag nor default character.
  const bool unicode = codePage == CP_UTF8 || codePage == 1200;
  const ::DWORD flags = unicode ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  ::BOOL usedDefault = FALSE;
  ::BOOL* used = unicode ? nullptr : &usedDefault;
  const int need = ::WideCharToMultiByte(codePage, flags, in.data(), inLen, nullptr, 0, nullptr, used);
  if (need <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(need), '\0');
  if (::WideCharToMultiByte(codePage, flags, in.data(), inLen, out.data(), need, nullptr, used) != need || usedDefault)
    return std::nullopt;
  return out;
}

}  // namespace

struct Converter::Rep {
  unsigned to = 0;
  unsigned from = 0;
};

Converter::Converter(std::string_view to, std::string_view from) : rep_(std::make_unique<Rep>()) {
  rep_->to = CodePageOf(to);
  rep_->from = CodePageOf(from);
}

Converter::~Converter() = default;
Converter::Converter(Converter&& other) noexcept = default;
Converter& Converter::operator=(Converter&& other) noexcept = default;

bool Converter::Valid() const { return rep_ && rep_->to != 0 && rep_->from != 0; }

std::optional<std::string> Converter::Convert(std::string_view in, std::size_t* failedAt) {
  if (failedAt) *failedAt = 0;
  if (!Valid()) return std::nullopt;
  if (const auto wide = ToWide(rep_->from, in))
    if (auto out = FromWide(rep_->to, *wide)) return out;
  if (failedAt == nullptr) return std::nullopt;
  // The first character that does not convert: a character is the shortest
  // run of bytes (at most four) that the source code page takes.
  std::size_t i = 0;
  while (i < in.size()) {
    std::optional<std::wstring> wide;
    std::size_t len = 1;
    for (; len <= 4 && i + len <= in.size(); ++len)
      if ((wide = ToWide(rep_->from, in.substr(i, len)))) break;
    if (!wide || !FromWide(rep_->to, *wide)) break;
    i += len;
  }
  *failedAt = i;
  return std::nullopt;
}

}  // namespace win
