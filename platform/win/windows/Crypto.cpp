// MD5 from the system: no crypto library of our own on Windows.
//
// advapi32's MD5Init, MD5Update and MD5Final first: advapi32 is loaded at
// start in any case, and the digests of a warm run are a few short paths.
// bcrypt, the cryptography API, is loaded only where advapi32 lacks them:
// under Wine its start initialises a crypto library of the host, a few
// milliseconds of every run for three digests of a hundred bytes.
#include "platform/win/Crypto.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/win/windows/Native.h"
// After Native.h: the system headers define our names as macros.
#include <bcrypt.h>

namespace win {
namespace {

// The context of advapi32's functions, as the system lays it out.
struct Md5Context {
  ::ULONG bits[2];
  ::ULONG state[4];
  unsigned char block[64];
  unsigned char digest[16];
};

struct Advapi32Md5 {
  using Init = void(WINAPI*)(Md5Context*);
  using Update = void(WINAPI*)(Md5Context*, const unsigned char*, unsigned int);
  using Final = void(WINAPI*)(Md5Context*);
  Init init = native::SystemFunction<Init>(L"advapi32.dll", "MD5Init");
  Update update = native::SystemFunction<Update>(L"advapi32.dll", "MD5Update");
  Final final = native::SystemFunction<Final>(L"advapi32.dll", "MD5Final");
  bool Available() const { return init != nullptr && update != nullptr && final != nullptr; }
};

const Advapi32Md5& Advapi32() {
  static const Advapi32Md5 functions;
  return functions;
}

MD5Digest Advapi32Digest(const Advapi32Md5& md5, std::string_view bytes) {
  Md5Context context{};
  md5.init(&context);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t left = bytes.size(); left > 0;) {
    const auto n = static_cast<unsigned int>(std::min<size_t>(left, std::numeric_limits<unsigned int>::max()));
    md5.update(&context, data, n);
    data += n;
    left -= n;
  }
  md5.final(&context);
  MD5Digest digest{};
  std::memcpy(digest.data(), context.digest, digest.size());
  return digest;
}

struct Bcrypt {
  decltype(&::BCryptOpenAlgorithmProvider) open =
      native::SystemFunction<decltype(open)>(L"bcrypt.dll", "BCryptOpenAlgorithmProvider");
  decltype(&::BCryptCreateHash) create = native::SystemFunction<decltype(create)>(L"bcrypt.dll", "BCryptCreateHash");
  decltype(&::BCryptHashData) hash = native::SystemFunction<decltype(hash)>(L"bcrypt.dll", "BCryptHashData");
  decltype(&::BCryptFinishHash) finish = native::SystemFunction<decltype(finish)>(L"bcrypt.dll", "BCryptFinishHash");
  decltype(&::BCryptDestroyHash) destroy =
      native::SystemFunction<decltype(destroy)>(L"bcrypt.dll", "BCryptDestroyHash");
  // Opened once: a provider handle serves every thread.
  BCRYPT_ALG_HANDLE provider = nullptr;
  Bcrypt() {
    if (open == nullptr || create == nullptr || hash == nullptr || finish == nullptr || destroy == nullptr ||
        !BCRYPT_SUCCESS(open(&provider, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
      throw std::runtime_error("MD5 is not available from the system");
  }
};

MD5Digest BcryptDigest(std::string_view bytes) {
  static const Bcrypt api;
  MD5Digest digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(api.create(api.provider, &hash, nullptr, 0, nullptr, 0, 0));
  auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  for (size_t left = bytes.size(); ok && left > 0;) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(left, std::numeric_limits<ULONG>::max()));
    ok = BCRYPT_SUCCESS(api.hash(hash, data, n, 0));
    data += n;
    left -= n;
  }
  ok = ok && BCRYPT_SUCCESS(api.finish(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash != nullptr) api.destroy(hash);
  if (!ok) throw std::runtime_error("the system failed to compute an MD5 digest");
  return digest;
}

}  // namespace

MD5Digest ComputeMD5(std::string_view bytes) {
  if (const Advapi32Md5& md5 = Advapi32(); md5.Available()) return Advapi32Digest(md5, bytes);
  return BcryptDigest(bytes);
}

namespace testing {

MD5Digest ComputeMD5WithCryptographyApi(std::string_view bytes) { return BcryptDigest(bytes); }

}  // namespace testing
}  // namespace win
