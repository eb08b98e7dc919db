// MD5 and base64 from OpenSSL's crypto library.
#include "platform/win/Crypto.h"

// The digest's own functions work without the library's providers (which
// even the one-call MD5() starts); setting those up, with the configuration
// and the tables of algorithms, costs a short-lived program far more than the
// digest of a few hundred bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <limits>
#include <stdexcept>

namespace win {

MD5Digest ComputeMD5(std::string_view bytes) {
  MD5Digest digest{};
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, bytes.data(), bytes.size());
  MD5_Final(digest.data(), &context);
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
