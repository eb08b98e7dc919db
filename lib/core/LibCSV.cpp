#include "lib/core/LibCSV.h"

#include "lib/core/LibStr.h"
#include "platform/win/Cp932.h"

namespace {

constexpr char kQuote = '"';

bool IsBlank(unsigned char b) { return b >= 0x01 && b <= 0x20; }

bool NeedsQuotes(std::string_view item) {
  for (size_t i = 0; i < item.size(); i += win::CharBytes(item, i)) {
    const auto b = static_cast<unsigned char>(item[i]);
    if (b <= 0x20 || b == kQuote || b == ',') return true;
  }
  return false;
}

}  // namespace

std::string TCSVList::GetCSVText() const {
  if (Count() == 1 && Get(0).empty()) return "\"\"";
  std::string result;
  for (int i = 0; i < Count(); ++i) {
    const std::string& item = Get(i);
    if (ForceQuote || NeedsQuotes(item)) {
      result += kQuote;
      result += ReplaceAll(item, "\"", "\"\"");
      result += kQuote;
    } else {
      result += item;
    }
    result += ',';
  }
  if (!result.empty()) result.pop_back();
  return result;
}

void TCSVList::SetCSVText(std::string_view Line) {
  BeginUpdate();
  try {
    Clear();
    // The text ends at its first zero byte, as a zero-terminated string does.
    Line = Line.substr(0, Line.find('\0'));
    const size_t n = Line.size();
    auto at = [&](size_t i) { return static_cast<unsigned char>(Line[i]); };
    size_t p = 0;
    auto skipBlanks = [&] {
      while (p < n && IsBlank(at(p))) ++p;
    };
    skipBlanks();
    while (p < n) {
      std::string field;
      if (at(p) == kQuote) {
        ++p;
        while (p < n) {
          if (at(p) == kQuote) {
            if (p + 1 < n && at(p + 1) == kQuote) {
              field += kQuote;
              p += 2;
              continue;
            }
            ++p;  // the closing quotation mark
            break;
          }
          const size_t step = win::CharBytes(Line, p);
          field.append(Line.substr(p, step));
          p += step;
        }
      } else {
        const size_t start = p;
        while (p < n && at(p) >= 0x20 && at(p) != ',') p += win::CharBytes(Line, p);
        field.assign(Line.substr(start, p - start));
      }
      Add(std::move(field));
      skipBlanks();
      if (p < n && at(p) == ',') {
        ++p;
        skipBlanks();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TCSVList::FieldText(int Index, std::string_view Default) const {
  if (Index < 0 || Index >= Count() || Get(Index).empty()) return std::string(Default);
  return Get(Index);
}

std::int32_t TCSVList::FieldInt(int Index, std::int32_t Default) const {
  if (Index < 0 || Index >= Count() || Get(Index).empty()) return Default;
  return TextToInt(Get(Index));
}
