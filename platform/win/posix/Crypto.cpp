// MD5 from libmd, base64 from OpenSSL's crypto library. Not OpenSSL's MD5:
// its low-level digest calls are deprecated, and the EVP interface starts the
// library's providers, which costs a short run of the tool more than a
// millisecond, far more than the digest of a few hundred bytes.
#include "platform/win/Crypto.h"

#include <md5.h>
#include <openssl/evp.h>

#include <cstdint>

#include <limits>
#include <stdexcept>

namespace win {

MD5Digest ComputeMD5(std::string_view bytes) {
  static_assert(MD5_DIGEST_LENGTH == std::tuple_size_v<MD5Digest>);
  MD5Digest digest{};
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  MD5Final(digest.data(), &context);
  return digest;
}

std::string EncodeBase64(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<int>::max() / 4 * 3 - 3) throw std::length_error("value too long for base64");
  if (bytes.empty()) return {};
  // Room for the text and the zero that the encoder writes after it.
  std::string b64(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  b64.resize(static_cast<size_t>(n));
  return b64;
}

}  // namespace win
