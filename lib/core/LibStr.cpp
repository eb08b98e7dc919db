#include "lib/core/LibStr.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <vector>

#include "platform/win/Cp932.h"
#include "platform/win/Windows.h"

namespace {

int Length(std::string_view S) {
  return static_cast<int>(std::min<size_t>(S.size(), std::numeric_limits<int>::max() - 2));
}

// A lead byte at the end claims its second byte too: walks may end one past the end.
int Step(std::string_view S, size_t i) { return static_cast<int>(win::CharLength(S, i)); }

// A character as a number: the byte for a one-byte character, lead << 8 |
// trail for a two-byte one (trail 0 when the lead byte ends the string).
unsigned CharCode(std::string_view S, size_t i) {
  const auto b = static_cast<unsigned char>(S[i]);
  if (!win::IsDBCSLeadByte(b)) return b;
  return (b << 8) | (i + 1 < S.size() ? static_cast<unsigned char>(S[i + 1]) : 0u);
}

class CharSet {
 public:
  explicit CharSet(std::string_view set) {
    for (size_t i = 0; i < set.size(); i += static_cast<size_t>(Step(set, i))) codes_.push_back(CharCode(set, i));
    std::sort(codes_.begin(), codes_.end());
  }
  bool Contains(unsigned code) const { return std::binary_search(codes_.begin(), codes_.end(), code); }

 private:
  std::vector<unsigned> codes_;
};

std::string Copy(std::string_view S, long long pos1, long long count) {
  if (count <= 0 || pos1 < 1 || pos1 > static_cast<long long>(S.size())) return {};
  return std::string(S.substr(static_cast<size_t>(pos1 - 1), static_cast<size_t>(count)));
}

}  // namespace

int CharBytePos(std::string_view S, int N) {
  const int len = Length(S);
  int pos = 1;
  for (int k = 1; k < N && pos <= len; ++k) pos += Step(S, static_cast<size_t>(pos - 1));
  return pos;
}

int CharsByteCount(std::string_view S, int From, int N) {
  const int len = Length(S);
  if (From < 1 || From > len || N <= 0) return 0;
  int pos = From;
  for (int k = 0; k < N && pos <= len; ++k) pos += Step(S, static_cast<size_t>(pos - 1));
  return pos - From;
}

int CharCount(std::string_view S) {
  int count = 0;
  for (size_t i = 0; i < S.size(); i += static_cast<size_t>(Step(S, i))) ++count;
  return count;
}

int CharPos(std::string_view S, char C) {
  assert(!win::IsDBCSLeadByte(static_cast<unsigned char>(C)));
  const auto len = static_cast<size_t>(Length(S));
  for (size_t i = 0; i < len; i += static_cast<size_t>(Step(S, i)))
    if (S[i] == C) return static_cast<int>(i) + 1;
  return 0;
}

std::string MidChars(std::string_view S, int From, int Count) {
  const int pos = CharBytePos(S, From);
  return Copy(S, pos, CharsByteCount(S, pos, Count));
}

std::string LeftChars(std::string_view S, int Count) { return MidChars(S, 1, Count); }

std::string RightChars(std::string_view S, int Count) {
  if (Count <= 0) return {};
  const long long first = static_cast<long long>(CharCount(S)) - Count + 1;
  const int pos = CharBytePos(S, static_cast<int>(std::max<long long>(first, 1)));
  return Copy(S, pos, CharsByteCount(S, pos, Count));
}

std::string TrimLeftChars(std::string_view S, std::string_view Set) {
  const CharSet set(Set);
  size_t i = 0;
  while (i < S.size() && set.Contains(CharCode(S, i))) i += static_cast<size_t>(Step(S, i));
  return i < S.size() ? std::string(S.substr(i)) : std::string();
}

std::string TrimRightChars(std::string_view S, std::string_view Set) {
  const CharSet set(Set);
  size_t end = 0;
  for (size_t i = 0; i < S.size();) {
    const size_t next = i + static_cast<size_t>(Step(S, i));
    if (!set.Contains(CharCode(S, i))) end = std::min(next, S.size());
    i = next;
  }
  return std::string(S.substr(0, end));
}

std::string TrimChars(std::string_view S, std::string_view Set) { return TrimRightChars(TrimLeftChars(S, Set), Set); }

std::string RemoveChars(std::string_view S, std::string_view Set) {
  const CharSet set(Set);
  std::string result;
  result.reserve(S.size());
  for (size_t i = 0; i < S.size();) {
    const size_t step = static_cast<size_t>(Step(S, i));
    if (!set.Contains(CharCode(S, i))) result.append(S.substr(i, step));
    i += step;
  }
  return result;
}

std::string ReplaceAll(std::string_view S, std::string_view Old, std::string_view New) {
  if (Old.empty()) return std::string(S);
  std::string result;
  result.reserve(S.size());
  size_t start = 0;     // where the remainder begins
  size_t boundary = 0;  // the walk over the remainder's characters
  for (;;) {
    const size_t found = S.find(Old, boundary);
    if (found == std::string_view::npos) break;
    while (boundary < found) boundary += static_cast<size_t>(Step(S, boundary));
    if (boundary != found) continue;  // Old starts inside a character here
    result.append(S.substr(start, found - start));
    result.append(New);
    start = boundary = found + Old.size();
  }
  result.append(S.substr(start));
  return result;
}

std::string RepeatText(std::string_view S, int N) {
  std::string result;
  if (N <= 0 || S.empty()) return result;
  result.reserve(S.size() * static_cast<size_t>(N));
  for (int i = 0; i < N; ++i) result.append(S);
  return result;
}

std::string MapString(std::string_view S, std::uint32_t Flags) {
  if (S.size() > static_cast<size_t>(std::numeric_limits<int>::max() - 1)) return std::string(S);
  const int srcLen = static_cast<int>(S.size());
  const int size = win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, Flags, S.data(), srcLen, nullptr, 0);
  if (size == 0) return std::string(S);
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
  if (win::LCMapStringA(win::LOCALE_SYSTEM_DEFAULT, Flags, S.data(), srcLen, buffer.data(), size) == 0)
    return std::string(S);
  return std::string(buffer.data());
}

std::string NumericChars(std::string_view S) {
  std::string result;
  for (size_t i = 0; i < S.size();) {
    const char c = S[i];
    const int step = Step(S, i);
    if (step == 1 && (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) result += c;
    i += static_cast<size_t>(step);
  }
  return result.empty() ? "0" : result;
}

std::int32_t TextToInt(std::string_view S) {
  const std::string T = NumericChars(S);
  size_t i = 0;
  bool negative = false;
  if (T[i] == '+' || T[i] == '-') negative = T[i++] == '-';
  long long value = 0;
  bool digits = false;
  for (; i < T.size() && T[i] >= '0' && T[i] <= '9'; ++i) {
    digits = true;
    value = std::min(value * 10 + (T[i] - '0'), 1LL << 32);  // saturates well beyond the range
  }
  bool point = false;
  if (i < T.size() && T[i] == '.') {
    point = true;
    for (++i; i < T.size() && T[i] >= '0' && T[i] <= '9'; ++i) digits = true;
  }
  if (i != T.size() || (!digits && !point)) return 0;
  if (negative) value = -value;
  return static_cast<std::int32_t>(
      std::clamp<long long>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::string IntToText(std::int32_t N) { return std::to_string(N); }

void AppendHex(std::string& Out, std::string_view Bytes, bool Upper) {
  const char* digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  Out.reserve(Out.size() + 2 * Bytes.size());
  for (const char ch : Bytes) {
    const auto b = static_cast<unsigned char>(ch);
    Out += digits[b >> 4];
    Out += digits[b & 0x0F];
  }
}
