// MD5 and base64 by the system's own providers: libmd and OpenSSL's crypto
// library on POSIX (posix/Crypto.cpp, posix/Base64.cpp), the cryptography
// API on Windows (windows/Crypto.cpp, windows/Base64.cpp), so that no caller
// includes either. Stateless;
// callable from any thread. Unlike the rest of platform/win these throw: a
// digest or an encoding has no result to report failure through.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace win {

using MD5Digest = std::array<unsigned char, 16>;

// The MD5 digest (RFC 1321) of bytes. Throws std::runtime_error when the
// system cannot compute it.
MD5Digest ComputeMD5(std::string_view bytes);

// bytes in base64 (RFC 4648, with padding, no line breaks). Throws
// std::length_error for a value too long for the encoder and
// std::runtime_error when the system fails to encode.
std::string EncodeBase64(std::string_view bytes);

#ifdef _WIN32
namespace testing {
// The digest from the cryptography API (bcrypt), which ComputeMD5 falls back
// on where advapi32 has no MD5 functions.
MD5Digest ComputeMD5WithCryptographyApi(std::string_view bytes);
}  // namespace testing
#endif

}  // namespace win
