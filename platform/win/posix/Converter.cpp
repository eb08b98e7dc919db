// win::Converter over glibc's iconv.
#include <iconv.h>

#include <cerrno>

#include "platform/win/Converter.h"

namespace win {

struct Converter::Rep {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  ~Rep() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

Converter::Converter(std::string_view to, std::string_view from) : rep_(std::make_unique<Rep>()) {
  rep_->cd = iconv_open(std::string(to).c_str(), std::string(from).c_str());
}

Converter::~Converter() = default;
Converter::Converter(Converter&& other) noexcept = default;
Converter& Converter::operator=(Converter&& other) noexcept = default;

bool Converter::Valid() const { return rep_ && rep_->cd != reinterpret_cast<iconv_t>(-1); }

std::optional<std::string> Converter::Convert(std::string_view in, std::size_t* failedAt) {
  if (failedAt) *failedAt = 0;
  if (!Valid()) return std::nullopt;
  iconv(rep_->cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  std::size_t used = 0;
  for (;;) {
    char* dst = out.data() + used;
    std::size_t dstLeft = out.size() - used;
    // A null source at the end flushes what a stateful target still holds.
    const std::size_t rc = iconv(rep_->cd, srcLeft ? &src : nullptr, &srcLeft, &dst, &dstLeft);
    used = out.size() - dstLeft;
    if (rc != static_cast<std::size_t>(-1)) {
      if (srcLeft == 0) break;
      continue;
    }
    if (errno != E2BIG) {  // EILSEQ or EINVAL: not representable, or cut short
      if (failedAt) *failedAt = in.size() - srcLeft;
      return std::nullopt;
    }
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

}  // namespace win
