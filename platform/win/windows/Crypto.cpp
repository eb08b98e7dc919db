// MD5 from the system's cryptography API: no crypto library of our own on
// Windows.
#include "platform/win/Crypto.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/win/windows/Native.h"
// After Native.h: the system headers define our names as macros.
#include <bcrypt.h>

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

}  // namespace win
