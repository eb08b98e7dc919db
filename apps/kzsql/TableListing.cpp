/*
 * Walks the tables of a database to list them, to print their layout as SQL, or to export them to
 * SQLite. EachTable makes the walk for all three: it describes a table into a Visit, hands that to
 * a callback, and gathers the names of those the callback turned down into one message and exit
 * code 1. A callback must test Visit's error before it uses info, which is empty when the error is
 * set.
 */
#include "apps/kzsql/TableListing.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "apps/kzsql/CodePages.h"
#include "platform/bde/DBTables.h"
#include "platform/bde/Damage.h"
#include "platform/bde/EngineError.h"
#include "platform/bde/FieldTypes.h"
#include "platform/bde/SqliteExport.h"
#include "platform/bde/TableFiles.h"
#include "platform/bde/TableInfo.h"
#include "platform/win/Windows.h"

namespace kzsql {
namespace {

// Messages and names of the system's objects are code page 932.
std::string FromCp932(const std::string& cp932) {
  auto utf8 = win::Cp932ToUtf8(cp932);
  // Bytes that do not convert are passed on as they are, so a message or name is not lost.
  return utf8 ? *utf8 : cp932;
}

const char* TypeName(std::uint8_t type) {
  const bde::FieldType* known = bde::FindFieldType(type);
  return known != nullptr ? known->name : "?";
}

// Fields count from 0, so an unnamed third field is FIELD3. Listing, schema and key names all come
// through here and so agree.
std::string FieldName(const bde::FieldInfo& f, size_t i) { return f.name.value_or("FIELD" + std::to_string(i + 1)); }

std::string ErrorText(const EDBEngineError& e) {
  return FromCp932(e.Message()) + " (engine error " + std::to_string(e.Code()) + ")";
}

// A table file of the folder, as the database opens it.
struct Visit {
  std::string file;  // code page 932 file name
  std::string name;  // UTF-8 file name
  // Filled unless error is set; when locked it comes from the layout alone.
  std::optional<bde::TableInfo> info;
  std::optional<EDBEngineError> error;
  bool locked = false;  // encrypted, and no password given is its own: the layout alone
  bde::IndexFiles indexes;
};

// Calls f for every table; f returns false for one it could not take.
int EachTable(const TDatabase& db, const std::function<bool(const Visit&)>& f) {
  TStringList files;
  db.GetTableNames(files);
  const auto folder = win::NativePath(db.Folder());
  const bde::FolderIndexFiles indexes(folder.value_or(""));
  std::vector<std::string> unreadable;
  bool salvageCanHelp = false;
  for (int i = 0; i < files.Count(); ++i) {
    Visit v;
    v.file = files.Get(i);
    v.name = FromCp932(v.file);
    // Without a native form of the folder's path the tables are still visited, just with no index
    // files listed.
    if (folder) v.indexes = indexes.Of(v.name);
    try {
      v.info = db.DescribeTable(v.file);
    } catch (const EDBEngineError& e) {
      v.error = e;
    }
    // The header is not encrypted: only the rows need the password.
    if (v.error && v.error->Code() == bde::errc::kPasswordRequired) {
      // If the layout cannot be read either, the password error stays in v.error for the callback
      // to report.
      try {
        v.info = db.DescribeTableLayout(v.file);
        v.locked = true;
        v.error.reset();
      } catch (const EDBEngineError&) {
      }
    }
    // A callback can also refuse a table that was described well, as the export does when copying
    // its rows fails.
    if (!f(v)) unreadable.push_back(v.name);
    salvageCanHelp |= v.error && bde::SalvageCanHelp(v.error->Code());
  }
  if (unreadable.empty()) return 0;
  std::string names;
  for (const std::string& n : unreadable) names += (names.empty() ? "" : ", ") + n;
  std::fprintf(stderr, "kzsql: %zu table%s could not be read: %s\n", unreadable.size(),
               unreadable.size() == 1 ? "" : "s", names.c_str());
  // The hint is left out when salvage was already on.
  if (salvageCanHelp && !db.TableOptions.salvage)
    std::fprintf(stderr, "kzsql: damaged tables among them: --salvage reads what can be read of them\n");
  return 1;
}

// The header's key fields lead the record.
std::vector<std::string> KeyFields(const bde::TableInfo& info) {
  std::vector<std::string> names;
  // The second bound guards against a header whose key count is larger than its list of fields.
  for (size_t i = 0; i < info.keyFieldCount && i < info.fields.size(); ++i)
    names.push_back(FieldName(info.fields[i], i));
  return names;
}

// "primary key (A, B)  index files T.PX, T.X02", or "unkeyed  no index files".
std::string KeysText(const Visit& v) {
  std::string text;
  for (const std::string& key : KeyFields(*v.info)) text += (text.empty() ? "primary key (" : ", ") + key;
  text = text.empty() ? "unkeyed" : text + ")";
  // A copy, so that the primary index can be put in front without changing the visit.
  std::vector<std::string> files = v.indexes.secondary;
  if (v.indexes.primary) files.insert(files.begin(), *v.indexes.primary);
  for (size_t i = 0; i < files.size(); ++i) text += (i ? ", " : "  index files ") + files[i];
  return files.empty() ? text + "  no index files" : text;
}

void AppendJsonStrings(std::string& line, const std::vector<std::string>& strings) {
  line += '[';
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i) line += ',';
    AppendJsonString(line, strings[i]);
  }
  line += ']';
}

void AppendJsonTable(std::string& line, const Visit& v) {
  line += "{\"table\":";
  AppendJsonString(line, v.name);
  // An unreadable table is an object too, with only its name, the message and the code, so each
  // visit gives exactly one object.
  if (v.error) {
    line += ",\"error\":";
    AppendJsonString(line, FromCp932(v.error->Message()));
    line += ",\"code\":" + std::to_string(v.error->Code()) + "}";
    return;
  }
  const bde::TableInfo& info = *v.info;
  line += ",\"version\":" + std::to_string(info.versionId) + ",\"records\":" + std::to_string(info.recordCount);
  AppendJsonCodePage(line, info);
  line += std::string(",\"encrypted\":") + (info.encrypted ? "true" : "false");
  // Present only for encrypted tables: false means that just the layout could be read.
  if (info.encrypted) line += std::string(",\"passwordKnown\":") + (v.locked ? "false" : "true");
  line += ",\"fields\":[";
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const bde::FieldInfo& f = info.fields[i];
    line += i ? ",{\"name\":" : "{\"name\":";
    AppendJsonString(line, FieldName(f, i));
    line += ",\"type\":\"" + std::string(TypeName(f.type)) + "\",\"size\":" + std::to_string(f.sizeByte) +
            ",\"sql\":\"" + bde::DeclaredColumnType(f) + "\"}";
  }
  line += "],\"primaryKey\":";
  AppendJsonStrings(line, KeyFields(info));
  line += ",\"primaryIndex\":";
  if (v.indexes.primary) {
    AppendJsonString(line, *v.indexes.primary);
  } else {
    line += "null";
  }
  line += ",\"secondaryIndexes\":";
  AppendJsonStrings(line, v.indexes.secondary);
  line += '}';
}

void AppendTextTable(std::string& line, const Visit& v) {
  line += v.name;
  if (v.error) {
    line += "  cannot be read: " + ErrorText(*v.error) + "\n";
    return;
  }
  const bde::TableInfo& info = *v.info;
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "  version %u  records %u  code page %s  %s\n", info.versionId, info.recordCount,
                CodePageText(info).c_str(),
                v.locked         ? "encrypted (without its password)"
                : info.encrypted ? "encrypted"
                                 : "plain");
  line += buffer;
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const bde::FieldInfo& f = info.fields[i];
    // Limit 0 shows the name uncut, with control characters made visible so that it stays on its
    // line.
    const Cell shown = Shown(FieldName(f, i), 0);
    line += "    " + shown.text;
    // Pads by display columns, which printf's width would not do: a name of 10 columns gets 14
    // blanks, and one of 24 or more gets none instead of wrapping below zero.
    line.append(shown.width < 24 ? 24 - shown.width : 0, ' ');
    std::snprintf(buffer, sizeof buffer, " %-9s %u\n", TypeName(f.type), f.sizeByte);
    line += buffer;
  }
  line += "  " + KeysText(v) + "\n";
}

std::string QuoteName(std::string_view name) {
  std::string q = "\"";
  // A quote in a name is doubled, as SQL wants it: a"b becomes "a""b".
  for (const char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// The table's name without its extension, as SQL would name it.
std::string SqlName(const std::string& file) { return bde::ExportTableName(file); }

}  // namespace

int ListTables(const TDatabase& database, const FormatSpec& spec, Output& out) {
  const bool array = spec.format == Format::kJson;
  const bool json = array || spec.format == Format::kJsonl;
  // Counts unreadable tables as well, since they are listed too; it decides between opening
  // bracket and comma, and 0 at the end means that nothing was visited.
  size_t count = 0;
  const int code = EachTable(database, [&](const Visit& v) {
    std::string line;
    if (json) {
      if (array) line += count == 0 ? "[" : ",\n";
      AppendJsonTable(line, v);
      if (!array) line += '\n';
    } else {
      AppendTextTable(line, v);
    }
    ++count;
    out.Write(line);
    return !v.error;
  });
  // With no table the opening bracket was never written, so both go out here.
  if (array) out.Write(count == 0 ? "[]\n" : "]\n");
  if (count == 0 && !json) out.Write("no tables\n");
  return code;
}

int PrintSchema(const TDatabase& database, Output& out) {
  return EachTable(database, [&](const Visit& v) {
    if (v.error) {
      // Written as an SQL comment, so that the table is mentioned among the statements without
      // being one.
      out.Write("-- " + v.name + ": cannot be read: " + ErrorText(*v.error) + "\n");
      return false;
    }
    std::string text = "-- " + v.name + "  " + KeysText(v) + "\nCREATE TABLE " + QuoteName(SqlName(v.name)) + " (";
    const bde::TableInfo& info = *v.info;
    for (size_t i = 0; i < info.fields.size(); ++i) {
      const bde::FieldInfo& f = info.fields[i];
      text += (i ? ",\n  " : "\n  ") + QuoteName(FieldName(f, i)) + " " + bde::DeclaredColumnType(f);
    }
    std::string key;
    for (const std::string& field : KeyFields(info)) key += (key.empty() ? "" : ", ") + QuoteName(field);
    // The field list ends without a comma, so this clause brings its own; an unkeyed table gets no
    // clause.
    if (!key.empty()) text += ",\n  PRIMARY KEY (" + key + ")";
    text += "\n);\n";
    out.Write(text);
    return true;
  });
}

int ExportTables(const TDatabase& database, const std::string& nativePath, bool progress) {
  // One sink takes all the tables, so it is made before the walk and finished after it.
  bde::SqliteExport sink(nativePath);
  const int code = EachTable(database, [&](const Visit& v) {
    if (v.error) {
      std::fprintf(stderr, "kzsql: %s skipped: %s\n", v.name.c_str(), ErrorText(*v.error).c_str());
      return false;
    }
    const std::string name = SqlName(v.name);
    const std::uint64_t total = v.info->recordCount;
    const auto bar = [&](std::uint64_t done) {
      // Rounds down: 50 of 200 records fill 7 of the 30 places. An empty table shows a full bar
      // and avoids dividing by zero.
      const int filled = total ? static_cast<int>(done * 30 / total) : 30;
      // The carriage return redraws the same line, and 24.24 both pads and cuts the name to 24
      // bytes, so the bar stays in place.
      std::fprintf(stderr, "\r%-24.24s [%-30s] %llu/%llu", name.c_str(), std::string(filled, '#').c_str(),
                   static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    };
    try {
      const bde::ExportedTable done =
          sink.AddTable(name, database, v.file, progress ? std::function<void(std::uint64_t)>(bar) : nullptr);
      if (progress) std::fputc('\n', stderr);
      // Every record is there; only the key could not be declared.
      if (!done.keyBroken.empty())
        std::fprintf(stderr, "kzsql: %s exported without its primary key: %s\n", v.name.c_str(),
                     done.keyBroken.c_str());
    } catch (const EDBEngineError& e) {
      // Ends the bar's line first, or the message would be written onto it.
      if (progress) std::fputc('\n', stderr);
      std::fprintf(stderr, "kzsql: %s skipped: %s\n", v.name.c_str(), ErrorText(e).c_str());
      // Only this table is given up; the walk goes on with the next.
      return false;
    }
    return true;
  });
  // Reached even when tables were skipped, so the others are still exported and code tells of the
  // gap. An exception other than EDBEngineError leaves before this.
  sink.Finish();
  return code;
}

}  // namespace kzsql
