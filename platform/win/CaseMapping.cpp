// System files: posix/Codepage.cpp and windows/Codepage.cpp build the case tables (CaseTables.h).
// LCMapStringA over the double-byte case tables (CaseTables.h): only the
// ASCII letters among the single bytes have another case.
#include <algorithm>
#include <cstring>

#include "platform/win/CaseTables.h"
#include "platform/win/Cp932.h"

namespace win {

int LCMapStringA(LCID locale, DWORD flags, const char* src, int srcLen, char* dst, int dstLen) {
  (void)locale;  // the system default locale is the only one the system asks for
  if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags != LCMAP_LOWERCASE && flags != LCMAP_UPPERCASE) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  if (dstLen == 0) return static_cast<int>(n);
  if (static_cast<size_t>(dstLen) < n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const bool toLower = flags == LCMAP_LOWERCASE;
  const auto* in = reinterpret_cast<const BYTE*>(src);
  // The double-byte tables take a few milliseconds to build: text without a
  // lead byte (options, hexadecimal digests, most paths) never needs them.
  const bool doubleBytes = std::any_of(in, in + n, [](BYTE b) { return IsDBCSLeadByte(b); });
  static const std::vector<WORD> kNone;
  const std::vector<WORD>& table = doubleBytes ? DoubleByteCaseTable(toLower) : kNone;
  const std::string_view text(src, n);
  for (size_t i = 0; i < n;) {
    const BYTE b = in[i];
    if (CharBytes(text, i) == 2) {
      const WORD mapped = table[(b << 8) | in[i + 1]];
      dst[i] = static_cast<char>(mapped >> 8);
      dst[i + 1] = static_cast<char>(mapped & 0xFF);
      i += 2;
      continue;
    }
    char c = static_cast<char>(b);
    if (toLower && b >= 'A' && b <= 'Z') c = static_cast<char>(b + 0x20);
    if (!toLower && b >= 'a' && b <= 'z') c = static_cast<char>(b - 0x20);
    dst[i++] = c;
  }
  return static_cast<int>(n);
}

}  // namespace win
