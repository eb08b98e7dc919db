// The tool's identification job: the identification file of a database
// folder and the TypeID it holds.
#pragma once

#include <string>
#include <string_view>

// True when Text is a TypeID as the identification file holds it: 32
// characters of 0-9 and A-F, nothing around them.
bool IsTypeID(std::string_view Text);

class TXMLTag;
class TSMstOptions;
class TComponent;

// The tool's job: builds or reuses the identification file "ADMINIMST.ID" in
// the database folder and hands its TypeID to the caller's file. Works on the
// main form's four values, which it does not own.
class TTypeIDJob {
 public:
  std::string DatabasePath;  // ends in "\"
  std::string TypeIDFile;    // empty when -f was not given
  TXMLTag* IdDocument = nullptr;
  TSMstOptions* Catalogue = nullptr;
  TComponent* DatabaseOwner = nullptr;  // owner component of the database object
  std::string DatabasePassword;         // the session password of the tables, wiped with the job

  TTypeIDJob() = default;
  TTypeIDJob(const TTypeIDJob&) = delete;
  TTypeIDJob& operator=(const TTypeIDJob&) = delete;
  ~TTypeIDJob();

  // BuildIdentification, then writes the TypeID into TypeIDFile when that
  // file exists. True when a TypeID was obtained (and written when asked).
  // Only a failure to write TypeIDFile raises.
  bool ProduceTypeID();
  // Loads the identification file, reuses it when its stamps match and its
  // TypeID is one, else rebuilds it from the database and saves it. Never
  // raises: any failure leaves a new document with an empty root.
  void BuildIdentification();
  // Loads IdFile into IdDocument; true when its stamps match and it holds a
  // TypeID (IsTypeID). Any failure to read the file is false, never raised.
  bool CachedTypeIDHolds(const std::string& IdFile);
  // The stamps are read through DatabasePath + table as given, so that a
  // sibling folder differing only in letter case is never the one stamped;
  // the keys are made from TablePath.
  bool StampsMatch();
  void WriteStamps();
  // DatabasePath + Table in its long form, upper case.
  std::string TablePath(std::string_view Table);
  // "ID" and the upper-case MD5 digest of Path.
  static std::string StampKey(std::string_view Path);
};
