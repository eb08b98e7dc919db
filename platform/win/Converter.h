// Conversion of text between two character sets, named as iconv names them
// ("CP932", "UTF-8", "UTF-32LE", "CP1252", ...). A byte sequence that the
// target cannot represent, or that is no character of the source, fails the
// conversion: nothing is ever replaced by "?".
//
// This is the one part of the code page handling that each system realises
// on its own (posix/Converter.cpp, windows/Converter.cpp). A Converter is used by one thread
// at a time; it holds no text between calls.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace win {

class Converter {
 public:
  Converter(std::string_view to, std::string_view from);
  ~Converter();
  Converter(Converter&& other) noexcept;
  Converter& operator=(Converter&& other) noexcept;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // True when both character sets are known.
  bool Valid() const;
  // The whole of in converted; empty when it cannot be (or !Valid()), and
  // then *failedAt, when given, is the offset of the first byte that failed.
  std::optional<std::string> Convert(std::string_view in, std::size_t* failedAt = nullptr);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace win
