#include "lib/core/LibMD5.h"

// The digest's own functions work without the library's providers (which
// even the one-call MD5() starts); setting those up, with the configuration
// and the tables of algorithms, costs a short-lived program far more than the
// digest of a few hundred bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

std::string MD5Hex(std::string_view S) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, S.data(), S.size());
  MD5_Final(digest, &context);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (unsigned i = 0; i < MD5_DIGEST_LENGTH; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return hex;
}
