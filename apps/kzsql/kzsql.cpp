// kzsql: looks into a folder of Paradox tables. With statements it runs them
// on the engine of the system's database objects (so the engine's safeguards
// and the private folders apply) and prints the rows; without one it lists the
// tables with their layout. Nothing is written into the database folder.
//
// Text reaches kzsql in UTF-8, decoded from each table's own code page (the
// system's code page 932 for tables that name none), or with --raw as stored.
// Values are written from the engine's own form: integers and doubles exactly
// (the shortest text that reads back to the same double), binary values in an
// explicit form, so that every format stays whole whatever the bytes are.
#include <getopt.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/kzsql/Base64.h"
#include "apps/kzsql/DisplayWidth.h"
#include "lib/core/LibFile.h"
#include "lib/core/LibStr.h"
#include "lib/db/LibDBBDE.h"
#include "lib/db/LibDBSettings.h"
#include "platform/bde/DBTables.h"
#include "platform/bde/SqliteExport.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Utf8.h"
#include "platform/win/Windows.h"

namespace {

constexpr const char* kUsage =
    "usage: kzsql [OPTION]... FOLDER [STATEMENTS | -]\n"
    "       kzsql --schema [OPTION]... FOLDER\n"
    "       kzsql --export-sqlite=OUT.db [OPTION]... FOLDER\n"
    "\n"
    "Without statements, lists the tables of FOLDER: file version, records, code\n"
    "page, encryption and fields (one JSON object per table with --format=jsonl).\n"
    "With them (separated by ';'; '-' reads them from standard input), runs each\n"
    "and prints its rows.\n"
    "\n"
    "      --schema          print each table as a CREATE TABLE statement\n"
    "      --export-sqlite=OUT.db  copy every table into the new SQLite file OUT.db\n"
    "  -m, --format=FORMAT   text (aligned, the default), csv, tsv, jsonl or line\n"
    "  -f, --file=FILE       read the statements from FILE ('-': standard input)\n"
    "  -o, --output=FILE     write to FILE instead of standard output\n"
    "      --header          print the column names (the default)\n"
    "      --no-header       leave the column names out (text, csv, tsv)\n"
    "      --raw             text as the table stores it, without conversion\n"
    "      --codepage=N      read the tables' text as code page N, whatever\n"
    "                        their headers say\n"
    "      --blob=hex|base64 how binary values are written (default hex: \\x0a1b)\n"
    "      --max-width=N     widest column of the text format (default 40, 0: none)\n"
    "  -h, --help            show this help\n"
    "  -V, --version         show the version\n"
    "\n"
    "NULL is printed as NULL (text, line), an empty field (csv; empty text is \"\"),\n"
    "\\N (tsv) or null (jsonl). Numbers that are no finite value are null in jsonl.\n"
    "The password of encrypted tables comes from KZ_DATABASE_PASSWORD or the\n"
    "DatabasePassword line of kzsql.cfg beside the program (only when nobody else\n"
    "may read it).\n";

struct UsageError {
  std::string message;
};

enum class Format { kText, kCsv, kTsv, kJsonl, kLine };

struct Options {
  Format format = Format::kText;
  bool header = true;
  bool raw = false;
  bool base64 = false;
  int codePage = -1;
  size_t maxWidth = 40;
};

Options opt;
FILE* out = stdout;

// Messages of the system's objects are code page 932.
std::string FromCp932(const std::string& cp932) {
  auto utf8 = win::Cp932ToUtf8(cp932);
  return utf8 ? *utf8 : cp932;
}

// Output gathers here and goes out in large writes.
std::string pending;

void FlushOutput() {
  if (!pending.empty()) std::fwrite(pending.data(), 1, pending.size(), out);
  pending.clear();
}

constexpr size_t kOutputChunk = 1 << 16;

void Write(std::string_view s) {
  pending += s;
  if (pending.size() >= kOutputChunk) FlushOutput();
}

// --- Values ------------------------------------------------------------------

std::string Binary(std::string_view bytes) {
  if (opt.base64) return Base64(bytes);
  std::string hex = "\\x";
  AppendHex(hex, bytes);
  return hex;
}

void AppendInteger(std::string& s, std::int64_t i) {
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

using ValueView = bde::SqlStatement::ValueView;

// A value's plain text: what csv, tsv, text and line show before quoting.
// Text is the value's own bytes; the rest is made in scratch. Binary values
// are in the explicit form.
std::string_view Plain(const ValueView& v, bool logical, std::string& scratch) {
  scratch.clear();
  switch (v.kind) {
    case ValueView::kText: return v.bytes;
    case ValueView::kInteger:
      if (logical) return v.integer ? "True" : "False";
      AppendInteger(scratch, v.integer);
      break;
    case ValueView::kDouble: AppendDouble(scratch, v.real); break;
    case ValueView::kBlob: scratch = Binary(v.bytes); break;
    case ValueView::kNull: break;
  }
  return scratch;
}

void AppendCsv(std::string& s, std::string_view v) {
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
      case '\\': s += "\\\\"; break;
      default: s += c;
    }
  }
}

void AppendJsonString(std::string& s, std::string_view v) {
  s.reserve(s.size() + v.size() + 2);  // one growth, not one doubling after another for a blob's text
  s += '"';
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

void AppendJson(std::string& s, const ValueView& v, bool logical) {
  switch (v.kind) {
    case ValueView::kInteger:
      if (logical)
        s += v.integer ? "true" : "false";
      else
        AppendInteger(s, v.integer);
      break;
    case ValueView::kDouble:
      if (std::isfinite(v.real))
        AppendDouble(s, v.real);
      else
        s += "null";
      break;
    // Stored bytes need not be UTF-8, which JSON text must be.
    case ValueView::kText: AppendJsonString(s, opt.raw ? Binary(v.bytes) : v.bytes); break;
    case ValueView::kBlob: AppendJsonString(s, Binary(v.bytes)); break;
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
  return w < 0 ? 1 : w;
#endif
}

// A cell as shown: control characters made visible (a line break would end
// the row), then cut to width columns with an ellipsis.
struct Cell {
  std::string text;
  size_t width = 0;
};

Cell Shown(std::string_view v, size_t limit) {
  Cell cell;
  // Most values are printable ASCII that fits: one column a byte.
  bool printable = limit == 0 || v.size() <= limit;
  for (size_t i = 0; i < v.size() && printable; ++i) printable = v[i] >= 0x20 && v[i] < 0x7F;
  if (printable) return Cell{std::string(v), v.size()};
  for (size_t i = 0; i < v.size();) {
    const size_t start = i;
    const char32_t c = win::NextUtf8Char(v, i);
    std::string piece;
    size_t w;
    if (c < 0x20 || c == 0x7F) {
      piece = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : "";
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

// Aligns over the first rows, as other shells do, then streams: memory stays
// bounded whatever the number of rows.
class TextPrinter {
 public:
  static constexpr size_t kAlignRows = 1000;

  explicit TextPrinter(std::vector<std::string> names) : names_(std::move(names)), widths_(names_.size()) {
    for (size_t c = 0; c < names_.size(); ++c) widths_[c] = Shown(names_[c], opt.maxWidth).width;
  }
  void Row(std::vector<Cell> row) {
    ++count_;
    if (!aligned_) {
      for (size_t c = 0; c < row.size(); ++c) widths_[c] = std::max(widths_[c], row[c].width);
      pending_.push_back(std::move(row));
      if (pending_.size() >= kAlignRows) Flush();
      return;
    }
    Print(row);
  }
  // Prints what is held; also before an error, so that the rows read stay shown.
  void Flush() {
    if (aligned_) return;
    aligned_ = true;
    if (opt.header) {
      std::vector<Cell> head;
      for (const std::string& n : names_) head.push_back(Shown(n, opt.maxWidth));
      Print(head);
    }
    for (const auto& row : pending_) Print(row);
    pending_.clear();
    pending_.shrink_to_fit();
  }
  void End() {
    Flush();
    std::string line = "(" + std::to_string(count_) + (count_ == 1 ? " row)\n" : " rows)\n");
    Write(line);
  }

 private:
  void Print(const std::vector<Cell>& row) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) line += "  ";
      Cell cell = row[c].width > widths_[c] ? Shown(row[c].text, widths_[c]) : row[c];
      line += cell.text;
      if (c + 1 < row.size()) line.append(widths_[c] - std::min(widths_[c], cell.width), ' ');
    }
    line += '\n';
    Write(line);
  }

  std::vector<std::string> names_;
  std::vector<size_t> widths_;
  std::vector<std::vector<Cell>> pending_;
  bool aligned_ = false;
  size_t count_ = 0;
};

// --- Statements --------------------------------------------------------------

// Splits at the semicolons outside quotes, brackets and comments.
std::vector<std::string> SplitStatements(const std::string& text) {
  std::vector<std::string> statements;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const size_t end = text.find(close, i + 1);
      const size_t stop = end == std::string::npos ? text.size() : end + 1;
      current.append(text, i, stop - i);
      i = stop - 1;
    } else if (text.compare(i, 2, "--") == 0) {
      const size_t end = text.find('\n', i);
      const size_t stop = end == std::string::npos ? text.size() : end;
      current.append(text, i, stop - i);
      i = stop - 1;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? text.size() : end + 2;
      current.append(text, i, stop - i);
      i = stop - 1;
    } else if (c == ';') {
      statements.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  statements.push_back(std::move(current));
  // Only blanks and comments: no statement.
  std::erase_if(statements, [](const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (static_cast<unsigned char>(s[i]) <= 0x20) continue;
      if (s.compare(i, 2, "--") == 0) {
        i = s.find('\n', i);
        if (i == std::string::npos) return true;
        continue;
      }
      if (s.compare(i, 2, "/*") == 0) {
        i = s.find("*/", i + 2);
        if (i == std::string::npos) return true;
        ++i;
        continue;
      }
      return false;
    }
    return true;
  });
  return statements;
}

void Run(bde::SqlStatement& s) {
  const int columns = s.ColumnCount();
  std::vector<std::string> names;
  std::vector<bool> logical;
  for (int c = 0; c < columns; ++c) {
    names.push_back(s.ColumnName(c));
    logical.push_back(s.ColumnType(c) == bde::SqlType::kLogical);
  }
  const bool progress = win::IsConsoleHandle(win::GetStdHandle(win::STD_ERROR_HANDLE));
  std::string header;
  size_t nameWidth = 0;
  for (const std::string& n : names) nameWidth = std::max(nameWidth, Shown(n, 0).width);
  if (opt.header && (opt.format == Format::kCsv || opt.format == Format::kTsv)) {
    for (int c = 0; c < columns; ++c) {
      if (c) header += opt.format == Format::kCsv ? ',' : '\t';
      if (opt.format == Format::kCsv)
        AppendCsv(header, names[c]);
      else
        AppendTsv(header, names[c]);
    }
    header += "\r\n";
    Write(header);
  }
  std::unique_ptr<TextPrinter> text;
  if (opt.format == Format::kText) text = std::make_unique<TextPrinter>(names);
  long count = 0;
  std::string scratch;
  std::vector<std::string> jsonNames(names.size());
  for (size_t c = 0; c < names.size(); ++c) {
    AppendJsonString(jsonNames[c], names[c]);
    jsonNames[c] += ':';
  }
  // Rows are made in the output buffer itself; a row cut short by an error is
  // taken back out of it.
  std::string& line = pending;
  size_t rowStart = line.size();
  try {
    for (bool row = s.First(); row; row = s.Next()) {
      if (progress && ++count % 100000 == 0) std::fprintf(stderr, "\r%ld rows...", count);
      rowStart = line.size();
      std::vector<Cell> cells;
      for (int c = 0; c < columns; ++c) {
        const ValueView v = s.ColumnView(c);
        const bool isNull = v.kind == ValueView::kNull;
        const std::string_view plain = opt.format != Format::kJsonl ? Plain(v, logical[c], scratch) : "";
        switch (opt.format) {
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
          case Format::kJsonl:
            line += c ? ',' : '{';
            line += jsonNames[c];
            AppendJson(line, v, logical[c]);
            break;
          case Format::kLine: {
            const Cell name = Shown(names[c], 0);
            line.append(nameWidth - name.width, ' ');
            line += name.text;
            line += " = ";
            line += isNull ? "NULL" : Shown(plain, 0).text;
            line += '\n';
            break;
          }
          case Format::kText: cells.push_back(isNull ? Cell{"NULL", 4} : Shown(plain, opt.maxWidth)); break;
        }
      }
      switch (opt.format) {
        case Format::kCsv:
        case Format::kTsv: line += "\r\n"; break;
        case Format::kJsonl: line += columns ? "}\n" : "{}\n"; break;
        case Format::kLine: line += '\n'; break;
        case Format::kText: text->Row(std::move(cells)); break;
      }
      if (pending.size() >= kOutputChunk) FlushOutput();
      rowStart = line.size();  // the row is whole
    }
  } catch (...) {
    pending.resize(std::min(pending.size(), rowStart));
    if (text) text->Flush();
    throw;
  }
  if (progress && count >= 100000) std::fprintf(stderr, "\r%ld rows.   \n", count);
  if (text) text->End();
}

int Query(const std::string& folder, const std::string& statements) {
  TMyDb db(nullptr);
  db.TransIsolation = TTransIsolation::tiDirtyRead;
  db.DatabaseName = folder;
  db.TableOptions.utf8Text = true;
  db.TableOptions.storedText = opt.raw;
  db.TableOptions.codePage = opt.codePage;
  if (const std::string password = DatabasePassword(); !password.empty()) db.Session()->AddPassword(password);
  db.Open();
  const std::vector<std::string> list = SplitStatements(statements);
  if (list.empty()) throw UsageError{"no statement"};
  bool first = true;
  for (const std::string& sql : list) {
    if (!first && opt.format == Format::kText) Write("\n");
    first = false;
    auto statement = db.PrepareStatement(sql);
    Run(*statement);
  }
  return 0;
}

// --- The listing ---------------------------------------------------------------

const char* TypeName(std::uint8_t type) {
  const bde::FieldType* known = bde::FindFieldType(type);
  return known != nullptr ? known->name : "?";
}

// What the listing, the schema and the export visit: every table file of the
// folder, as a database of the folder opens it for UTF-8 text.
struct Visit {
  const TDatabase* database = nullptr;
  std::string file;  // code page 932 file name
  std::string name;  // UTF-8 file name
  std::optional<bde::TableInfo> info;
  std::optional<bde::EngineError> error;
};

template <typename F>
int EachTable(const std::string& folder, F&& f) {
  TDatabase db(nullptr);
  db.DatabaseName = folder;
  db.TableOptions.utf8Text = true;
  db.TableOptions.codePage = opt.codePage;
  if (const std::string password = DatabasePassword(); !password.empty()) db.Session()->AddPassword(password);
  db.Open();
  TStringList files;
  db.GetTableNames(files);
  std::vector<std::string> unreadable;
  for (int i = 0; i < files.Count(); ++i) {
    Visit v;
    v.database = &db;
    v.file = files.Get(i);
    v.name = FromCp932(v.file);
    try {
      v.info = db.DescribeTable(v.file);
    } catch (const bde::EngineError& e) {
      v.error = e;
    }
    if (!f(v)) unreadable.push_back(v.name);
  }
  if (unreadable.empty()) return 0;
  std::string names;
  for (const std::string& n : unreadable) names += (names.empty() ? "" : ", ") + n;
  std::fprintf(stderr, "kzsql: %zu table%s could not be read: %s\n", unreadable.size(),
               unreadable.size() == 1 ? "" : "s", names.c_str());
  return 1;
}

std::string ErrorText(const bde::EngineError& e) {
  return std::string(e.what()) + " (engine error " + std::to_string(e.Code()) + ")";
}

int List(const std::string& folder) {
  bool any = false;
  const int code = EachTable(folder, [&](const Visit& v) {
    any = true;
    std::string line;
    if (opt.format == Format::kJsonl) {
      line += "{\"table\":";
      AppendJsonString(line, v.name);
      if (v.error) {
        line += ",\"error\":";
        AppendJsonString(line, v.error->what());
        line += ",\"code\":" + std::to_string(v.error->Code()) + "}\n";
      } else {
        const bde::TableInfo& info = *v.info;
        line += ",\"version\":" + std::to_string(info.versionId) + ",\"records\":" + std::to_string(info.recordCount) +
                ",\"codePage\":" + std::to_string(info.codePage) +
                ",\"encrypted\":" + (info.encrypted ? "true" : "false") + ",\"fields\":[";
        for (size_t i = 0; i < info.fields.size(); ++i) {
          const bde::FieldInfo& f = info.fields[i];
          line += i ? ",{\"name\":" : "{\"name\":";
          AppendJsonString(line, f.name.value_or("FIELD" + std::to_string(i + 1)));
          line += ",\"type\":\"" + std::string(TypeName(f.type)) + "\",\"size\":" + std::to_string(f.sizeByte) +
                  ",\"sql\":\"" + bde::DeclaredColumnType(f) + "\"}";
        }
        line += "]}\n";
      }
      Write(line);
      return !v.error;
    }
    line = v.name;
    if (v.error) {
      line += "  cannot be read: " + ErrorText(*v.error) + "\n";
    } else {
      const bde::TableInfo& info = *v.info;
      char buffer[128];
      std::snprintf(buffer, sizeof buffer, "  version %u  records %u  code page %u  %s\n", info.versionId,
                    info.recordCount, info.codePage, info.encrypted ? "encrypted" : "plain");
      line += buffer;
      for (size_t i = 0; i < info.fields.size(); ++i) {
        const bde::FieldInfo& f = info.fields[i];
        const Cell shown = Shown(f.name.value_or("FIELD" + std::to_string(i + 1)), 0);
        line += "    " + shown.text;
        line.append(shown.width < 24 ? 24 - shown.width : 0, ' ');
        std::snprintf(buffer, sizeof buffer, " %-9s %u\n", TypeName(f.type), f.sizeByte);
        line += buffer;
      }
    }
    Write(line);
    return !v.error;
  });
  if (!any && opt.format != Format::kJsonl) Write("no tables\n");
  return code;
}

std::string QuoteName(std::string_view name) {
  std::string q = "\"";
  for (const char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Each table as the engine declares it, so that the statements run on it are
// written against these names and types.
int Schema(const std::string& folder) {
  return EachTable(folder, [&](const Visit& v) {
    if (v.error) {
      Write("-- " + v.name + ": cannot be read: " + ErrorText(*v.error) + "\n");
      return false;
    }
    std::string text = "CREATE TABLE " + QuoteName(v.name) + " (";
    const bde::TableInfo& info = *v.info;
    for (size_t i = 0; i < info.fields.size(); ++i) {
      const bde::FieldInfo& f = info.fields[i];
      text += (i ? ",\n  " : "\n  ") + QuoteName(f.name.value_or("FIELD" + std::to_string(i + 1))) + " " +
              bde::DeclaredColumnType(f);
    }
    text += "\n);\n";
    Write(text);
    return true;
  });
}

int Export(const std::string& folder, const std::string& file) {
  const bool progress = win::IsConsoleHandle(win::GetStdHandle(win::STD_ERROR_HANDLE));
  bde::SqliteExport sink(file);
  const int code = EachTable(folder, [&](const Visit& v) {
    if (v.error) {
      std::fprintf(stderr, "kzsql: %s skipped: %s\n", v.name.c_str(), ErrorText(*v.error).c_str());
      return false;
    }
    // The table's name without its extension, as SQL would name it.
    const std::string name =
        v.name.size() > 3 && v.name.compare(v.name.size() - 3, 3, ".DB") == 0   ? v.name.substr(0, v.name.size() - 3)
        : v.name.size() > 3 && v.name.compare(v.name.size() - 3, 3, ".db") == 0 ? v.name.substr(0, v.name.size() - 3)
                                                                                : v.name;
    const std::uint64_t total = v.info->recordCount;
    const auto bar = [&](std::uint64_t done) {
      const int filled = total ? static_cast<int>(done * 30 / total) : 30;
      std::fprintf(stderr, "\r%-24.24s [%-30s] %llu/%llu", name.c_str(), std::string(filled, '#').c_str(),
                   static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    };
    try {
      sink.AddTable(name, *v.database, v.file, progress ? std::function<void(std::uint64_t)>(bar) : nullptr);
      if (progress) std::fputc('\n', stderr);
    } catch (const bde::EngineError& e) {
      if (progress) std::fputc('\n', stderr);
      std::fprintf(stderr, "kzsql: %s skipped: %s\n", v.name.c_str(), ErrorText(e).c_str());
      return false;
    }
    return true;
  });
  sink.Finish();
  return code;
}

// --- Command line ----------------------------------------------------------------

// The statements may come from a pipe or a device, which says nothing of its
// size: far more SQL than anyone writes is refused as it arrives.
constexpr size_t kMaxStatementsSize = size_t{64} << 20;

std::string ReadAll(const std::string& file) {
  FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (in == nullptr) throw UsageError{"cannot open " + file + ": " + std::strerror(errno)};
  std::string text;
  char buffer[65536];
  bool tooLong = false;
  for (size_t n; !tooLong && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    tooLong = text.size() + n > kMaxStatementsSize;
    if (!tooLong) text.append(buffer, n);
  }
  if (tooLong) {
    if (in != stdin) std::fclose(in);
    throw UsageError{file + " holds more than " + std::to_string(kMaxStatementsSize) + " bytes of statements"};
  }
  const bool failed = std::ferror(in);
  if (in != stdin) std::fclose(in);
  if (failed) throw UsageError{"cannot read " + file};
  return text;
}

size_t Number(const char* text, const char* option, long low, long high) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || n < low || n > high)
    throw UsageError{std::string("--") + option + " wants a number from " + std::to_string(low) + " to " +
                     std::to_string(high)};
  return static_cast<size_t>(n);
}

int Run(int argc, char** argv) {
  enum { kHeader = 256, kNoHeader, kRaw, kCodePage, kBlob, kMaxWidth, kSchema, kExport };
  static const option kOptions[] = {{"format", required_argument, nullptr, 'm'},
                                    {"file", required_argument, nullptr, 'f'},
                                    {"output", required_argument, nullptr, 'o'},
                                    {"header", no_argument, nullptr, kHeader},
                                    {"no-header", no_argument, nullptr, kNoHeader},
                                    {"raw", no_argument, nullptr, kRaw},
                                    {"codepage", required_argument, nullptr, kCodePage},
                                    {"blob", required_argument, nullptr, kBlob},
                                    {"max-width", required_argument, nullptr, kMaxWidth},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {"schema", no_argument, nullptr, kSchema},
                                    {"export-sqlite", required_argument, nullptr, kExport},
                                    {nullptr, 0, nullptr, 0}};
  std::string file, output, exportFile;
  bool fromFile = false, schema = false;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "+m:f:o:hV", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'm': {
        const std::string f = optarg;
        if (f == "text")
          opt.format = Format::kText;
        else if (f == "csv")
          opt.format = Format::kCsv;
        else if (f == "tsv")
          opt.format = Format::kTsv;
        else if (f == "jsonl" || f == "json")
          opt.format = Format::kJsonl;
        else if (f == "line")
          opt.format = Format::kLine;
        else
          throw UsageError{"unknown format " + f};
        break;
      }
      case 'f':
        file = optarg;
        fromFile = true;
        break;
      case 'o': output = optarg; break;
      case kHeader: opt.header = true; break;
      case kNoHeader: opt.header = false; break;
      case kRaw: opt.raw = true; break;
      case kCodePage: opt.codePage = static_cast<int>(Number(optarg, "codepage", 1, 65535)); break;
      case kBlob:
        if (std::strcmp(optarg, "hex") == 0)
          opt.base64 = false;
        else if (std::strcmp(optarg, "base64") == 0)
          opt.base64 = true;
        else
          throw UsageError{"--blob is hex or base64"};
        break;
      case kMaxWidth: opt.maxWidth = Number(optarg, "max-width", 0, 100000); break;
      case kSchema: schema = true; break;
      case kExport: exportFile = optarg; break;
      case 'h': Write(kUsage); return 0;
      case 'V': Write("kzsql " KZ_VERSION "\n"); return 0;
      default:
        throw UsageError{optopt == 0 ? std::string("unknown option ") + argv[optind - 1]
                                     : std::string("option -") + static_cast<char>(optopt) +
                                           (std::strchr("mfo", optopt) ? " needs a value" : " is unknown")};
    }
  }
  std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.empty() || operands.size() > 2 || (fromFile && operands.size() > 1))
    throw UsageError{"a folder and at most one statement (or --file)"};
  if ((schema || !exportFile.empty()) && (operands.size() > 1 || fromFile || (schema && !exportFile.empty())))
    throw UsageError{"--schema and --export-sqlite take a folder alone"};
  auto folder = win::Utf8ToCp932(operands[0]);
  if (!folder) throw EConvertError("The folder name cannot be represented in code page 932.");
  std::string path = TrailingBackslash(*folder, true);
  if (!FolderExists(path))
    throw EDBEngineError(bde::errc::kUnknownDatabase, bde::EngineMessage(bde::errc::kUnknownDatabase, *folder));
  std::string statements;
  if (fromFile)
    statements = ReadAll(file);
  else if (operands.size() == 2)
    statements = operands[1] == "-" ? ReadAll("-") : operands[1];
  if (!output.empty()) {
    out = std::fopen(output.c_str(), "wb");
    if (out == nullptr) {
      out = stdout;
      throw UsageError{"cannot write " + output + ": " + std::strerror(errno)};
    }
  }
  static char buffer[1 << 16];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  if (!exportFile.empty()) return Export(path, exportFile);
  if (schema) return Schema(path);
  if (!fromFile && operands.size() == 1) return List(path);
  return Query(path, statements);
}

// Output that did not reach its destination (a full disk, a closed pipe) is a
// failure, whatever the statement did.
int OutputWritten(int code) {
  FlushOutput();
  const bool flushed = std::fflush(out) == 0;
  const int err = errno;
  const bool ok = flushed && !std::ferror(out) && (out == stdout || std::fclose(out) == 0);
  if (ok) return code;
  std::fprintf(stderr, "kzsql: the output could not be written: %s\n", flushed ? "write error" : std::strerror(err));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
#ifdef _WIN32
  // The bytes as made: text mode would put a CR before every LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::setlocale(LC_CTYPE, "C.UTF-8");  // for the display widths of UTF-8 text
  int code;
  try {
    // The arguments as typed, UTF-8 also on Windows, for getopt.
    std::vector<std::string> args = CommandLineArguments();
    std::vector<char*> utf8;
    for (std::string& a : args) utf8.push_back(a.data());
    utf8.push_back(nullptr);
    code = Run(static_cast<int>(args.size()), utf8.data());
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kzsql: %s\n\n%s", e.message.c_str(), kUsage);
    return 2;
  } catch (const bde::EngineError& e) {
    std::fprintf(stderr, "kzsql: %s (engine error %d)\n", e.what(), e.Code());
    code = 1;
  } catch (const EDBEngineError& e) {
    std::fprintf(stderr, "kzsql: %s (engine error %d)\n", FromCp932(e.Message()).c_str(),
                 e.Errors(e.ErrorCount() - 1).ErrorCode);
    code = 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "kzsql: %s\n", FromCp932(e.Message()).c_str());
    code = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzsql: %s\n", e.what());
    code = 1;
  }
  return OutputWritten(code);
}
