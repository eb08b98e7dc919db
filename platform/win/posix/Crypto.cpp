// MD5 from libmd. Not OpenSSL's MD5: its low-level digest calls are
// deprecated, and the EVP interface starts the library's providers, which
// costs a short run of the tool more than a millisecond, far more than the
// digest of a few hundred bytes.
#include "platform/win/Crypto.h"

#include <md5.h>

#include <cstdint>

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

}  // namespace win
