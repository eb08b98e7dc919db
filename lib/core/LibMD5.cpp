#include "lib/core/LibMD5.h"

#include "platform/win/Crypto.h"

std::string MD5Hex(std::string_view S) {
  const win::MD5Digest digest = win::ComputeMD5(S);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * digest.size(), '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return hex;
}
