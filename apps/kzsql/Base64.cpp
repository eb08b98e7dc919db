#include "apps/kzsql/Base64.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After <windows.h>, which it needs.
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <limits>
#include <stdexcept>

std::string Base64(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<int>::max() / 4 * 3 - 3) throw std::length_error("value too long for base64");
  if (bytes.empty()) return {};
  // Room for the text and the zero that both encoders write after it.
  std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
#ifdef _WIN32
  DWORD n = static_cast<DWORD>(b64.size());
  if (!::CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                              CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, b64.data(), &n))
    throw std::runtime_error("the system failed to encode a value in base64");
#else
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
#endif
  b64.resize(static_cast<size_t>(n));
  return b64;
}
