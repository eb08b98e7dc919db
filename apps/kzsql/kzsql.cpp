// kzsql: looks into a folder of Paradox tables. With a statement it runs it
// through the system's database objects (so the engine's safeguards, the
// private folders and the reconnecting open apply) and prints the rows; without
// one it lists the tables with their layout. Nothing is written into the
// database folder.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/LibFile.h"
#include "lib/db/LibDBBDE.h"
#include "platform/bde/ParadoxTable.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"
#include "tool/UnitSettings.h"

namespace {

constexpr const char* kUsage =
    "usage: kzsql [--format=text|csv|tsv|jsonl] [--raw] FOLDER [\"STATEMENT\"]\n"
    "\n"
    "Without a statement, lists the tables of FOLDER: file version, records,\n"
    "code page, encryption and fields. With one, runs it and prints the rows.\n"
    "Text is converted from code page 932 to UTF-8 unless --raw is given. NULL is\n"
    "printed as NULL (text), an empty field (csv; empty text is \"\"), \\N (tsv) or\n"
    "null (jsonl). The password\n"
    "of encrypted tables comes from KZ_DATABASE_PASSWORD or the DatabasePassword\n"
    "line of kzsql.cfg beside the program (only when nobody else may read it).\n";

struct UsageError {
  std::string message;
};

enum class Format { kText, kCsv, kTsv, kJsonl };

bool raw = false;

std::string Out(const std::string& cp932) {
  if (raw) return cp932;
  auto utf8 = win::Cp932ToUtf8(cp932);
  return utf8 ? *utf8 : cp932;
}

std::string Csv(const std::string& v) {
  if (!v.empty() && v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::string Json(const std::string& v) {
  std::string q = "\"";
  for (unsigned char c : v) {
    switch (c) {
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      case '\n': q += "\\n"; break;
      case '\r': q += "\\r"; break;
      case '\t': q += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          q += buffer;
        } else {
          q += static_cast<char>(c);
        }
    }
  }
  return q + "\"";
}

const char* TypeName(std::uint8_t type) {
  switch (type) {
    case bde::ftype::kAlpha: return "Alpha";
    case bde::ftype::kDate: return "Date";
    case bde::ftype::kShort: return "Short";
    case bde::ftype::kLong: return "Long";
    case bde::ftype::kMoney: return "Money";
    case bde::ftype::kNumber: return "Number";
    case bde::ftype::kLogical: return "Logical";
    case bde::ftype::kMemo: return "Memo";
    case bde::ftype::kBlob: return "Binary";
    case bde::ftype::kFmtMemo: return "FmtMemo";
    case bde::ftype::kOle: return "OLE";
    case bde::ftype::kGraphic: return "Graphic";
    case bde::ftype::kTime: return "Time";
    case bde::ftype::kTimestamp: return "Timestamp";
    case bde::ftype::kAutoInc: return "AutoInc";
    case bde::ftype::kBcd: return "BCD";
    case bde::ftype::kBytes: return "Bytes";
    default: return "?";
  }
}

int List(const std::string& folder) {
  const std::string password = DatabasePassword();
  const std::vector<std::string> passwords = password.empty() ? std::vector<std::string>{} : std::vector{password};
  win::WIN32_FIND_DATAA data;
  win::HANDLE find = win::FindFirstFileA((folder + "*.DB").c_str(), &data);
  if (find == win::INVALID_HANDLE_VALUE) {
    std::printf("no tables\n");
    return 0;
  }
  do {
    if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = data.cFileName;
    std::printf("%s", Out(name).c_str());
    try {
      auto table = bde::ParadoxTable::Open(*win::NativePath(folder + name), passwords);
      const bde::TableInfo& info = table->Info();
      std::printf("  version %u  records %u  code page %u  %s\n", info.versionId, info.recordCount, info.codePage,
                  info.encrypted ? "encrypted" : "plain");
      for (const bde::FieldInfo& f : info.fields)
        std::printf("    %-24s %-9s %u\n", Out(f.name.value_or(f.storedName)).c_str(), TypeName(f.type), f.sizeByte);
    } catch (const bde::EngineError& e) {
      std::printf("  cannot be read: %s (engine error %d)\n", Out(e.what()).c_str(), e.Code());
    }
  } while (win::FindNextFileA(find, &data));
  win::FindClose(find);
  return 0;
}

int Query(const std::string& folder, const std::string& statement, Format format) {
  TMyDb db(nullptr);
  db.TransIsolation = TTransIsolation::tiDirtyRead;
  db.DatabaseName = folder;
  if (const std::string password = DatabasePassword(); !password.empty()) db.Session()->AddPassword(password);
  TMyQry query(&db);
  query.GetSQL().Assign({statement});
  query.OpenWithRetry();
  const int columns = query.FieldCount();
  std::vector<std::vector<std::string>> rows;  // the text form, for alignment
  std::vector<std::vector<bool>> nulls;
  auto cell = [&](int c) { return Out(query.Fields(c).AsString()); };
  std::vector<std::string> names;
  for (int c = 0; c < columns; ++c) names.push_back(Out(query.Fields(c).FieldName));
  const bool progress = win::IsConsoleHandle(win::GetStdHandle(win::STD_ERROR_HANDLE));
  long count = 0;
  if (format == Format::kCsv || format == Format::kTsv) {
    const char* sep = format == Format::kCsv ? "," : "\t";
    for (int c = 0; c < columns; ++c)
      std::printf("%s%s", c ? sep : "", format == Format::kCsv ? Csv(names[c]).c_str() : names[c].c_str());
    std::printf("\r\n");
  }
  for (; !query.Eof(); query.Next()) {
    if (progress && ++count % 100000 == 0) std::fprintf(stderr, "\r%ld rows...", count);
    switch (format) {
      case Format::kCsv:
      case Format::kTsv:
        for (int c = 0; c < columns; ++c) {
          // NULL: nothing in CSV (empty text is ""), \N in TSV.
          const bool isNull = query.Fields(c).IsNull();
          const std::string v = format == Format::kCsv ? (isNull ? "" : Csv(cell(c))) : (isNull ? "\\N" : cell(c));
          std::printf("%s%s", c ? (format == Format::kCsv ? "," : "\t") : "", v.c_str());
        }
        std::printf("\r\n");
        break;
      case Format::kJsonl:
        std::printf("{");
        for (int c = 0; c < columns; ++c) {
          const TField& f = query.Fields(c);
          std::string v = f.IsNull()                                           ? "null"
                          : std::holds_alternative<std::string>(f.AsVariant()) ? Json(cell(c))
                                                                               : cell(c);
          if (std::holds_alternative<bool>(f.AsVariant())) v = f.AsBoolean() ? "true" : "false";
          std::printf("%s%s:%s", c ? "," : "", Json(names[c]).c_str(), v.c_str());
        }
        std::printf("}\n");
        break;
      case Format::kText: {
        std::vector<std::string> row;
        std::vector<bool> isNull;
        for (int c = 0; c < columns; ++c) {
          isNull.push_back(query.Fields(c).IsNull());
          row.push_back(isNull.back() ? "NULL" : cell(c));
        }
        rows.push_back(std::move(row));
        nulls.push_back(std::move(isNull));
        break;
      }
    }
  }
  if (progress && count >= 100000) std::fprintf(stderr, "\r%ld rows.   \n", count);
  if (format == Format::kText) {
    std::vector<size_t> width(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) width[c] = names[c].size();
    for (const auto& row : rows)
      for (int c = 0; c < columns; ++c) width[c] = std::max(width[c], row[c].size());
    for (int c = 0; c < columns; ++c)
      std::printf("%s%-*s", c ? "  " : "", static_cast<int>(width[c]), names[c].c_str());
    std::printf("\n");
    for (const auto& row : rows) {
      for (int c = 0; c < columns; ++c)
        std::printf("%s%-*s", c ? "  " : "", static_cast<int>(width[c]), row[c].c_str());
      std::printf("\n");
    }
    std::printf("(%zu rows)\n", rows.size());
  }
  query.Close();
  return 0;
}

int Run(int argc, char** argv) {
  Format format = Format::kText;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--raw")
      raw = true;
    else if (a == "--format=text")
      format = Format::kText;
    else if (a == "--format=csv")
      format = Format::kCsv;
    else if (a == "--format=tsv")
      format = Format::kTsv;
    else if (a == "--format=jsonl")
      format = Format::kJsonl;
    else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.size() > 1 && a[0] == '-' && a.rfind("--", 0) == 0)
      throw UsageError{"unknown option " + a};
    else
      operands.push_back(a);
  }
  if (operands.empty() || operands.size() > 2) throw UsageError{"a folder and at most one statement"};
  auto folder = win::Utf8ToCp932(operands[0]);
  if (!folder) throw EConvertError("The folder name cannot be represented in code page 932.");
  std::string path = TrailingBackslash(*folder, true);
  if (!FolderExists(path)) throw EDBEngineError(0x2712, "Unknown database. " + *folder);
  if (operands.size() == 1) return List(path);
  auto statement = win::Utf8ToCp932(operands[1]);
  if (!statement) throw EConvertError("The statement cannot be represented in code page 932.");
  return Query(path, *statement, format);
}

// Output that did not reach its destination (a full disk, a closed pipe) is a
// failure, whatever the statement did.
int OutputWritten(int code) {
  const bool flushed = std::fflush(stdout) == 0;
  const int err = errno;
  if (flushed && !std::ferror(stdout)) return code;
  std::fprintf(stderr, "kzsql: the output could not be written: %s\n", flushed ? "write error" : std::strerror(err));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  try {
    return OutputWritten(Run(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kzsql: %s\n\n%s", e.message.c_str(), kUsage);
    return 2;
  } catch (const EDBEngineError& e) {
    std::fprintf(stderr, "kzsql: %s (engine error %d)\n", Out(e.Message()).c_str(),
                 e.Errors(e.ErrorCount() - 1).ErrorCode);
    return 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "kzsql: %s\n", Out(e.Message()).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzsql: %s\n", e.what());
    return 1;
  }
}
