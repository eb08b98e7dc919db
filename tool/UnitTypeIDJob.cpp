#include "tool/UnitTypeIDJob.h"

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lib/core/LibFile.h"
#include "lib/core/LibMD5.h"
#include "lib/core/LibStr.h"
#include "lib/db/LibDBBDE.h"
#include "lib/xml/UnitXMLTag.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Windows.h"
#include "tool/UnitSMstOptions.h"

bool IsTypeID(std::string_view Text) {
  return Text.size() == 32 &&
         std::all_of(Text.begin(), Text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

namespace {

constexpr const char* kIdFile = "ADMINIMST.ID";
constexpr const char* kTables[] = {"ADMINIMST.DB", "TREEMST.DB", "TANSUREFERMST.DB"};

std::string Sjis(const char* utf8) { return win::Utf8ToCp932(utf8).value(); }

// Leading and trailing blanks and control characters removed.
std::string Trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

// Runs one query, closing and unpreparing it once open, and freeing it in
// every case.
template <typename Rows>
void RunQuery(TMyDb& db, std::vector<std::string> sql, const char* param, std::int32_t value, Rows rows) {
  std::unique_ptr<TMyQry> query(new TMyQry(&db));
  query->GetSQL().Clear();
  query->GetSQL().Assign(sql);
  if (param != nullptr) query->ParamByName(param).SetAsInteger(value);
  query->Prepare();
  query->OpenWithRetry();
  try {
    rows(*query);
  } catch (...) {
    query->Close();
    query->UnPrepare();
    throw;
  }
  query->Close();
  query->UnPrepare();
}

std::string ConcatIds(TXMLTag& doc, TXMLNode parent) {
  std::string all;
  for (TXMLNode node = doc.FindNode(parent, {"ID"}); node; node = doc.NextNode(node)) {
    std::string text;
    doc.ReadString(node, "", text, "");
    all += text;
  }
  return all;
}

}  // namespace

bool TTypeIDJob::ProduceTypeID() {
  BuildIdentification();
  std::string typeId;
  IdDocument->ReadString(IdDocument->Root(), "TypeID", typeId, "");
  if (Trimmed(typeId).empty()) return false;
  if (TypeIDFile.empty()) return true;
  if (FileStamp(TypeIDFile) == -1) return false;  // the caller prepares the file; it is never created here
  SaveTextFile(TypeIDFile, typeId);
  return true;
}

void TTypeIDJob::BuildIdentification() {
  try {
    const std::string idFile = DatabasePath + kIdFile;
    if (FileStamp(idFile) != -1 && CachedTypeIDHolds(idFile)) return;
    IdDocument->NewDocument();
    TXMLTag& doc = *IdDocument;
    const TXMLNode root = doc.ForceRoot();
    const TXMLNode typeIdNode = doc.ForceNode(root, {"TypeID"});
    const TXMLNode database = doc.ForceNode(root, {"Database"});
    const TXMLNode options = doc.ForceNode(root, {"Options"});
    {
      std::unique_ptr<TMyDb> db(new TMyDb(DatabaseOwner));
      db->TransIsolation = TTransIsolation::tiDirtyRead;
      db->DatabaseName = DatabasePath;
      if (TSession* session = db->Session(); session != nullptr && !DatabasePassword.empty())
        session->AddPassword(DatabasePassword);
      // The catalogue stays as it is while the rows are looked up in it.
      const TSMstOptionIndex catalogue(*Catalogue);
      RunQuery(*db, {"SELECT DISTINCT SYSTEMKUBN, JICHITAICODE FROM TREEMST.DB", "ORDER BY SYSTEMKUBN, JICHITAICODE"},
               nullptr, 0, [&](TMyQry& q) {
                 // A field stays the same object while the query is open: found
                 // once, not by name on each of what may be a million rows.
                 TField& codeField = q.FieldByName("JICHITAICODE");
                 TField& categoryField = q.FieldByName("SYSTEMKUBN");
                 for (; !q.Eof(); q.Next()) {
                   // The code as AsString gives it; viewed where the field holds text.
                   const std::string* text = std::get_if<std::string>(&codeField.AsVariant());
                   const std::int32_t category = categoryField.AsInteger();
                   if (const TSMstOption* found = text != nullptr ? catalogue.Find(category, *text)
                                                                  : catalogue.Find(category, codeField.AsString()))
                     doc.WriteString(doc.AddNodePath(database, {"ID"}), found->Id);
                 }
               });
      const std::pair<std::int32_t, const char*> optionQueries[] = {{31254, "東北マスタ"}, {50000, "沖縄県図集"}};
      for (const auto& query : optionQueries) {
        RunQuery(*db, {"SELECT TANREFNO FROM TANSUREFERMST.DB", "WHERE TANREFNO = :ATANREFNO"}, "ATANREFNO",
                 query.first, [&](TMyQry& q) {
                   if (!q.Eof()) doc.WriteString(doc.AddNodePath(options, {"ID"}), Sjis(query.second));
                 });
      }
    }
    const std::string typeId = MapString(MD5Hex(ConcatIds(doc, database) + ConcatIds(doc, options)), LCMAP_UPPERCASE);
    doc.WriteString(typeIdNode, typeId);
    WriteStamps();
    doc.SaveToFile(idFile);
  } catch (...) {
    // Every failure shows as an empty TypeID; the existing file stays as it was.
    IdDocument->NewDocument();
  }
}

bool TTypeIDJob::CachedTypeIDHolds(const std::string& IdFile) {
  // The file is a cache: whatever in it cannot be read (the container, the
  // XML, text that code page 932 cannot hold) is rebuilt rather than failing
  // every later run until someone removes it.
  try {
    IdDocument->LoadFromFile(IdFile, fmOpenRead | fmShareDenyNone);
    if (!StampsMatch()) return false;
    std::string typeId;
    IdDocument->ReadString(IdDocument->Root(), "TypeID", typeId, "");
    return IsTypeID(typeId);
  } catch (const std::exception&) {
    return false;
  }
}

bool TTypeIDJob::StampsMatch() {
  const TXMLNode node = IdDocument->FindNode(IdDocument->Root(), {"FileDT"});
  for (const char* table : kTables) {
    if (FileStamp(DatabasePath + table) != IdDocument->ReadInteger(node, StampKey(TablePath(table)), 0)) return false;
  }
  return true;
}

void TTypeIDJob::WriteStamps() {
  const TXMLNode node = IdDocument->ForceNode(IdDocument->ForceRoot(), {"FileDT"});
  for (const char* table : kTables) {
    IdDocument->WriteInteger(node, FileStamp(DatabasePath + table), StampKey(TablePath(table)));
  }
}

std::string TTypeIDJob::TablePath(std::string_view Table) {
  return MapString(GetLongPath(DatabasePath + std::string(Table)), LCMAP_UPPERCASE);
}

std::string TTypeIDJob::StampKey(std::string_view Path) { return "ID" + MapString(MD5Hex(Path), LCMAP_UPPERCASE); }

TTypeIDJob::~TTypeIDJob() { win::SecureZeroMemory(DatabasePassword.data(), DatabasePassword.capacity()); }
