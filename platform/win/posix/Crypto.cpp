// MD5 and base64 from OpenSSL's crypto library.
#include "platform/win/Crypto.h"

#include <openssl/evp.h>

#include <limits>
#include <stdexcept>

namespace win {

MD5Digest ComputeMD5(std::string_view bytes) {
  MD5Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 || size != digest.size())
    throw std::runtime_error("MD5 is not available from the crypto library");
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
