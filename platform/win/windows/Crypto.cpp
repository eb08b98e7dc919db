// MD5 and base64 from the system's cryptography API: no crypto library of our
// own on Windows.
#include "platform/win/Crypto.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/win/windows/Native.h"
// After Native.h: the system headers define our names as macros.
#include <bcrypt.h>
#include <wincrypt.h>

namespace win {
namespace {

// Opened once: a provider handle serves every thread.
BCRYPT_ALG_HANDLE Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
      throw std::runtime_error("MD5 is not available from the system");
    return h;
  }();
  return provider;
}

}  // namespace

MD5Digest ComputeMD5(std::string_view bytes) {
  MD5Digest digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0));
  auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  for (size_t left = bytes.size(); ok && left > 0;) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(left, std::numeric_limits<ULONG>::max()));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, data, n, 0));
    data += n;
    left -= n;
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("the system failed to compute an MD5 digest");
  return digest;
}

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
