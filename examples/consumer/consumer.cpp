// A program of the system built against the installed libraries: it reads the
// TypeID from an identification file and counts the rows of TREEMST.DB in the
// folder beside it.
//
//   consumer DATABASE-FOLDER     (the folder holds ADMINIMST.ID and TREEMST.DB)
#include <cstdio>
#include <exception>
#include <string>

#include "lib/db/LibDBBDE.h"
#include "lib/xml/UnitXMLTag.h"
#include "platform/win/Windows.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer DATABASE-FOLDER\n");
    return 2;
  }
  try {
    const auto folder = win::WindowsPath(std::string(argv[1]) + "/");
    if (!folder) throw Exception("the folder's name is not code page 932");

    TXMLTag id;
    id.LoadFromFile(*folder + "ADMINIMST.ID");
    std::string typeId;
    id.ReadString(id.Root(), "TypeID", typeId, "");

    TMyDb db(nullptr);
    db.DatabaseName = *folder;
    TMyQry query(&db);
    query.GetSQL().Assign({"SELECT COUNT(*) AS N FROM TREEMST.DB"});
    query.OpenWithRetry();
    std::printf("TypeID %s, %d rows in TREEMST.DB\n", typeId.c_str(), query.FieldByName("N").AsInteger());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.what());
    return 1;
  }
}
