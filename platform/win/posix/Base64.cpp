// base64 from OpenSSL's crypto library, in a file of its own: a program that
// encodes nothing (the tool) links none of the library, whose start-up (a
// constructor probing the processor, thousands of relocations when it is
// shared) every run would otherwise pay.
#include <openssl/evp.h>

#include <limits>
#include <stdexcept>

#include "platform/win/Crypto.h"

namespace win {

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
