/*
 * Steps a statement and writes its rows, in the chosen format, into the Output buffer.
 * ResultWriter drives this: it prepares the column names once, then turns each value into text
 * through Plain or AppendJson. For the text format it passes cells to TextPrinter, which holds
 * back the first rows until the column widths are settled. ResultWriter flushes between rows, so a
 * row that an exception cuts short can still be removed from the buffer.
 */
#include "apps/kzsql/ResultPrinter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <utility>
#include <vector>

#include "apps/kzsql/Base64.h"
#include "apps/kzsql/DisplayWidth.h"
#include "lib/core/LibStr.h"
#include "platform/win/Utf8.h"

namespace kzsql {
namespace {

using ValueView = bde::SqlStatement::ValueView;

// --- Values ------------------------------------------------------------------

std::string Binary(std::string_view bytes, const FormatSpec& spec) {
  if (spec.base64) return Base64(bytes);
  // Bytes 01 20 become \x0120: one prefix for the whole value, not one for each byte.
  std::string hex = "\\x";
  AppendHex(hex, bytes);
  return hex;
}

void AppendInteger(std::string& s, std::int64_t i) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room. It writes no terminating zero; r.ptr marks the end.
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, i);
  s.append(buffer, r.ptr);
}

// The shortest text that reads back to the same double.
void AppendDouble(std::string& s, double d) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
  s.append(buffer, r.ptr);
}

// A value's plain text: what csv, tsv, text and line show before quoting.
// Text is the value's own bytes; the rest is made in scratch. Binary values
// are in the explicit form.
std::string_view Plain(const ValueView& v, bool logical, const FormatSpec& spec, std::string& scratch) {
  // The view returned may point into scratch, so it holds only until the next call with the same
  // scratch. Null gives empty text like an empty string does; AppendRow tells the two apart before
  // using it.
  scratch.clear();
  switch (v.kind) {
    case ValueView::kText: return v.bytes;
    case ValueView::kInteger:
      if (logical) return v.integer ? "True" : "False";
      AppendInteger(scratch, v.integer);
      break;
    case ValueView::kDouble: AppendDouble(scratch, v.real); break;
    case ValueView::kBlob: scratch = Binary(v.bytes, spec); break;
    case ValueView::kNull: break;
  }
  return scratch;
}

void AppendCsv(std::string& s, std::string_view v) {
  // An empty string is written as "" because AppendRow writes nothing at all for null.
  bool plain = !v.empty();
  for (size_t i = 0; i < v.size() && plain; ++i) {
    const char c = v[i];
    plain = c != ',' && c != '"' && c != '\r' && c != '\n';
  }
  if (plain) {
    s += v;
    return;
  }
  s += '"';
  for (const char c : v) {
    // A quote inside is doubled: a"b becomes "a""b".
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
}

void AppendTsv(std::string& s, std::string_view v) {
  for (const char c : v) {
    switch (c) {
      case '\t': s += "\\t"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      // Escaping the backslash keeps a stored \N, written \\N, apart from the \N that stands for
      // null.
      case '\\': s += "\\\\"; break;
      default: s += c;
    }
  }
}

void AppendJson(std::string& s, const ValueView& v, bool logical, const FormatSpec& spec) {
  switch (v.kind) {
    case ValueView::kInteger:
      if (logical)
        s += v.integer ? "true" : "false";
      else
        AppendInteger(s, v.integer);
      break;
    case ValueView::kDouble:
      // JSON has no number for infinity or NaN.
      if (std::isfinite(v.real))
        AppendDouble(s, v.real);
      else
        s += "null";
      break;
    // Stored bytes need not be UTF-8, which JSON text must be.
    case ValueView::kText: AppendJsonString(s, spec.raw ? Binary(v.bytes, spec) : v.bytes); break;
    case ValueView::kBlob: AppendJsonString(s, Binary(v.bytes, spec)); break;
    case ValueView::kNull: s += "null"; break;
  }
}

// --- The aligned text format ---------------------------------------------------

// Columns one character takes on a terminal: the C library's rule where
// there is one, else the East Asian Width table.
int CharWidth(char32_t c) {
#ifdef _WIN32
  return kzsql::DisplayWidth(c);
#else
  const int w = ::wcwidth(static_cast<wchar_t>(c));
  // wcwidth gives -1 for a character it calls unprintable, which is counted as one column; 0, as
  // for combining marks, is kept.
  return w < 0 ? 1 : w;
#endif
}

// Aligns over the first rows, as other shells do, then streams: memory stays
// bounded whatever the number of rows.
class TextPrinter {
 public:
  static constexpr size_t kAlignRows = 1000;

  // Names, spec and out are kept by reference and must outlive the printer; the names must be
  // complete by now, as the number of widths is taken from them.
  TextPrinter(const std::vector<std::string>& names, const FormatSpec& spec, Output& out)
      : names_(names), widths_(names_.size()), spec_(spec), out_(out) {
    // The names count towards the widths even when the header is switched off.
    for (size_t c = 0; c < names_.size(); ++c) widths_[c] = Shown(names_[c], spec_.maxWidth).width;
  }
  void Row(std::vector<Cell> row) {
    ++count_;
    if (!aligned_) {
      // Widths grow only while rows are held. After the 1000th row they are fixed, and Print cuts
      // wider cells to fit.
      for (size_t c = 0; c < row.size(); ++c) widths_[c] = std::max(widths_[c], row[c].width);
      held_.push_back(std::move(row));
      if (held_.size() >= kAlignRows) Flush();
      return;
    }
    Print(row);
  }
  // Prints what is held; also before an error, so that the rows read stay shown.
  void Flush() {
    // Makes a second call harmless: the held rows may have gone out already when End or an error
    // asks for them.
    if (aligned_) return;
    aligned_ = true;
    if (spec_.header) {
      std::vector<Cell> head;
      for (const std::string& n : names_) head.push_back(Shown(n, spec_.maxWidth));
      Print(head);
    }
    for (const auto& row : held_) Print(row);
    held_.clear();
    held_.shrink_to_fit();
  }
  void End() {
    Flush();
    // Piece by piece: GCC 12, optimising, takes "(" + std::string&& for an
    // overlapping copy (-Wrestrict).
    std::string& line = out_.Buffer();
    line += '(';
    line += std::to_string(count_);
    line += count_ == 1 ? " row)\n" : " rows)\n";
    out_.FlushIfFull();
  }

 private:
  void Print(const std::vector<Cell>& row) {
    std::string& line = out_.Buffer();
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) line += "  ";
      // Only a row that came after the widths were fixed can be too wide. Its control characters
      // are already visible text, so this second pass just cuts: 12 columns of ASCII in a column
      // of 8 become 7 and the ellipsis.
      const Cell cell = row[c].width > widths_[c] ? Shown(row[c].text, widths_[c]) : row[c];
      line += cell.text;
      // The last column gets no padding, so lines do not end in blanks. The min keeps the unsigned
      // subtraction from wrapping when a cell is wider than its column.
      if (c + 1 < row.size()) line.append(widths_[c] - std::min(widths_[c], cell.width), ' ');
    }
    line += '\n';
    out_.FlushIfFull();
  }

  const std::vector<std::string>& names_;
  std::vector<size_t> widths_;
  std::vector<std::vector<Cell>> held_;
  const FormatSpec& spec_;
  Output& out_;
  bool aligned_ = false;
  size_t count_ = 0;
};

// --- Rows ----------------------------------------------------------------------

class ResultWriter {
 public:
  ResultWriter(bde::SqlStatement& statement, const FormatSpec& spec, Output& out)
      : statement_(statement), spec_(spec), out_(out) {
    for (int c = 0; c < statement.ColumnCount(); ++c) {
      names_.push_back(statement.ColumnName(c));
      logical_.push_back(statement.ColumnType(c) == bde::SqlType::kLogical);
      // Used by the line format to align the names; limit 0 measures them uncut.
      nameWidth_ = std::max(nameWidth_, Shown(names_.back(), 0).width);
      std::string key;
      AppendJsonString(key, names_.back());
      // Escaped once here, as the JSON formats repeat the key in every row.
      jsonNames_.push_back(key + ':');
    }
    // Only after the loop, because TextPrinter sizes its columns from names_.
    if (spec.format == Format::kText) text_ = std::make_unique<TextPrinter>(names_, spec, out);
  }

  void Print() {
    WriteHeader();
    // Rows are made in the output buffer itself; a row cut short by an error
    // is taken back out of it.
    std::string& line = out_.Buffer();
    size_t rowStart = line.size();
    try {
      for (bool row = statement_.First(); row; row = statement_.Next()) {
        if (spec_.progress && ++count_ % 100000 == 0) std::fprintf(stderr, "\r%zu rows...", count_);
        // Taken again before each row, as the flush after the last one may have emptied the
        // buffer.
        rowStart = line.size();
        AppendRow(line);
        rowStart = line.size();  // the row is whole
        out_.FlushIfFull();
      }
    } catch (...) {
      // The min matters when stepping fails after a flush: with rowStart at 70000 and the buffer
      // emptied to 0, a plain resize would add 70000 zero bytes to the output.
      line.resize(std::min(line.size(), rowStart));
      // After the cut, so that the held rows are not removed with the broken one.
      if (text_) text_->Flush();
      throw;
    }
    if (spec_.progress && count_ >= 100000) std::fprintf(stderr, "\r%zu rows.   \n", count_);
    WriteEnd();
  }

 private:
  void WriteHeader() {
    // TextPrinter writes its own header once the widths are known, and the JSON and line formats
    // carry the names in every row.
    if (!spec_.header || (spec_.format != Format::kCsv && spec_.format != Format::kTsv)) return;
    std::string& line = out_.Buffer();
    for (size_t c = 0; c < names_.size(); ++c) {
      if (spec_.format == Format::kCsv) {
        if (c) line += ',';
        AppendCsv(line, names_[c]);
      } else {
        if (c) line += '\t';
        AppendTsv(line, names_[c]);
      }
    }
    line += "\r\n";
  }

  void AppendRow(std::string& line) {
    std::vector<Cell> cells;
    // The first row opens the array; with no rows, WriteEnd writes both brackets.
    if (spec_.format == Format::kJson) line += rows_ == 0 ? "[" : ",\n";
    ++rows_;
    for (size_t c = 0; c < names_.size(); ++c) {
      const ValueView v = statement_.ColumnView(static_cast<int>(c));
      const bool isNull = v.kind == ValueView::kNull;
      const bool json = spec_.format == Format::kJson || spec_.format == Format::kJsonl;
      // The JSON formats make their own text from the value, so a blob is not converted twice.
      const std::string_view plain = json ? std::string_view() : Plain(v, logical_[c], spec_, scratch_);
      switch (spec_.format) {
        case Format::kCsv:
          if (c) line += ',';
          if (!isNull) AppendCsv(line, plain);
          break;
        case Format::kTsv:
          if (c) line += '\t';
          if (isNull)
            line += "\\N";
          else
            AppendTsv(line, plain);
          break;
        case Format::kJson:
        case Format::kJsonl:
          line += c ? ',' : '{';
          line += jsonNames_[c];
          AppendJson(line, v, logical_[c], spec_);
          break;
        case Format::kLine: AppendLineCell(line, c, isNull ? std::string_view("NULL") : plain, !isNull); break;
        case Format::kText: cells.push_back(isNull ? Cell{"NULL", 4} : Shown(plain, spec_.maxWidth)); break;
      }
    }
    switch (spec_.format) {
      case Format::kCsv:
      case Format::kTsv: line += "\r\n"; break;
      // The opening brace comes with the first column, so a row without columns needs the pair.
      case Format::kJson: line += names_.empty() ? "{}" : "}"; break;
      case Format::kJsonl: line += names_.empty() ? "{}\n" : "}\n"; break;
      case Format::kLine: line += '\n'; break;
      case Format::kText: text_->Row(std::move(cells)); break;
    }
  }

  // "name = value", the names aligned on the right.
  void AppendLineCell(std::string& line, size_t c, std::string_view value, bool shown) {
    const Cell name = Shown(names_[c], 0);
    // nameWidth_ is the widest name, so this cannot go below zero: "id" beside "name" gets two
    // blanks in front.
    line.append(nameWidth_ - name.width, ' ');
    line += name.text;
    line += " = ";
    line += shown ? Shown(value, 0).text : std::string(value);
    line += '\n';
  }

  void WriteEnd() {
    if (text_) text_->End();
    if (spec_.format == Format::kJson) out_.Write(rows_ == 0 ? "[]\n" : "]\n");
  }

  bde::SqlStatement& statement_;
  const FormatSpec& spec_;
  Output& out_;
  std::vector<std::string> names_;
  std::vector<bool> logical_;
  std::vector<std::string> jsonNames_;
  size_t nameWidth_ = 0;
  std::unique_ptr<TextPrinter> text_;
  std::string scratch_;
  size_t rows_ = 0;   // written
  size_t count_ = 0;  // stepped, for the progress count
};

}  // namespace

void PrintResult(bde::SqlStatement& statement, const FormatSpec& spec, Output& out) {
  ResultWriter(statement, spec, out).Print();
}

// Gives a blank line between two aligned tables; the other formats follow on directly.
std::string_view ResultSeparator(const FormatSpec& spec) { return spec.format == Format::kText ? "\n" : ""; }

Cell Shown(std::string_view v, size_t limit) {
  Cell cell;
  // Most values are printable ASCII that fits: one column a byte.
  bool printable = limit == 0 || v.size() <= limit;
  // Signed or not, char fails this test for bytes from 0x80 up, so only ASCII takes the quick way,
  // where bytes equal columns.
  for (size_t i = 0; i < v.size() && printable; ++i) printable = v[i] >= 0x20 && v[i] < 0x7F;
  if (printable) return Cell{std::string(v), v.size()};
  for (size_t i = 0; i < v.size();) {
    const size_t start = i;
    // Moves i past the character, so start to i are its bytes from here on.
    const char32_t c = win::NextUtf8Char(v, i);
    std::string piece;
    size_t w;
    if (c < 0x20 || c == 0x7F) {
      piece = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : "";
      // Control characters without a short escape become \x and two digits, 0x07 giving \x07.
      if (piece.empty()) {
        piece = "\\x";
        const char code = static_cast<char>(c);
        AppendHex(piece, std::string_view(&code, 1));
      }
      w = piece.size();
    } else {
      piece.assign(v.substr(start, i - start));
      w = static_cast<size_t>(CharWidth(c));
    }
    // One column is kept back for the ellipsis. With limit 5, "abcdef" reaches width 4 after "d";
    // "e" would make 5 and "f" still follows, so the rest takes 2, 4 + 2 exceeds 5, and the result
    // is "abcd" and the ellipsis.
    if (limit != 0 && cell.width + w > limit - 1 && i < v.size()) {
      // Cut here unless the rest fits exactly.
      size_t restWidth = w;
      for (size_t j = i; j < v.size() && restWidth <= 1;)
        restWidth += static_cast<size_t>(CharWidth(win::NextUtf8Char(v, j)));
      if (cell.width + restWidth > limit) {
        cell.text += "\xE2\x80\xA6";  // …
        cell.width += 1;
        return cell;
      }
    }
    cell.text += piece;
    cell.width += w;
  }
  return cell;
}

void AppendJsonString(std::string& s, std::string_view v) {
  s.reserve(s.size() + v.size() + 2);  // one growth, not one doubling after another for a blob's text
  s += '"';
  // Unsigned, so that the bytes of UTF-8 characters beyond ASCII are not taken for control
  // characters and pass through unchanged.
  for (const unsigned char c : v) {
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          s += buffer;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  s += '"';
}

}  // namespace kzsql
