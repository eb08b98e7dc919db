#include "lib/core/LibMD5.h"

#include "lib/core/LibStr.h"
#include "platform/win/Crypto.h"

std::string MD5Hex(std::string_view S) {
  const win::MD5Digest digest = win::ComputeMD5(S);
  std::string hex;
  AppendHex(hex, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return hex;
}
