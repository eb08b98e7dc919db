#include "lib/core/LibMD5.h"

#include <array>

#ifdef _WIN32
// The system's cryptography API: no crypto library of our own on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After <windows.h>, which it needs.
#include <bcrypt.h>

#include <limits>
#include <stdexcept>
#else
// The digest's own functions work without the library's providers (which
// even the one-call MD5() starts); setting those up, with the configuration
// and the tables of algorithms, costs a short-lived program far more than the
// digest of a few hundred bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#endif

namespace {

constexpr unsigned kDigestLength = 16;
using Digest = std::array<unsigned char, kDigestLength>;

#ifdef _WIN32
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

Digest Compute(std::string_view S) {
  Digest digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0));
  auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(S.data()));
  for (size_t left = S.size(); ok && left > 0;) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(left, std::numeric_limits<ULONG>::max()));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, data, n, 0));
    data += n;
    left -= n;
  }
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), kDigestLength, 0));
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("the system failed to compute an MD5 digest");
  return digest;
}
#else
Digest Compute(std::string_view S) {
  Digest digest{};
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, S.data(), S.size());
  MD5_Final(digest.data(), &context);
  return digest;
}
#endif

}  // namespace

std::string MD5Hex(std::string_view S) {
  const Digest digest = Compute(S);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (unsigned i = 0; i < kDigestLength; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return hex;
}
