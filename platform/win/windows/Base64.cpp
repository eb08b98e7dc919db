// base64 from the system's cryptography API, in a file of its own: a program
// that encodes nothing (the tool) does not import CRYPT32.dll, which every
// start would otherwise load and attach.
#include <limits>
#include <stdexcept>

#include "platform/win/Crypto.h"
#include "platform/win/windows/Native.h"
// After Native.h: the system headers define our names as macros.
#include <wincrypt.h>

namespace win {

std::string EncodeBase64(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<int>::max() / 4 * 3 - 3) throw std::length_error("value too long for base64");
  if (bytes.empty()) return {};
  // Room for the text and the zero that the encoder writes after it.
  std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  ::DWORD n = static_cast<::DWORD>(b64.size());
  if (!::CryptBinaryToStringA(reinterpret_cast<const ::BYTE*>(bytes.data()), static_cast<::DWORD>(bytes.size()),
                              CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, b64.data(), &n))
    throw std::runtime_error("the system failed to encode a value in base64");
  b64.resize(static_cast<size_t>(n));
  return b64;
}

}  // namespace win
