// The tool's contract with its caller: the command line, the abnormal-end
// marker file beside the executable, and the process exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The TypeID was obtained (and written to the -f file when given).
inline constexpr std::int32_t ExitCodeSuccess = 0;
// No usable database folder on the command line.
inline constexpr std::int32_t ExitCodeNoDatabasePath = -9998;
// No TypeID, a missing -f file, or an error while parsing or producing it.
inline constexpr std::int32_t ExitCodeNoTypeID = -9990;
// The run control itself failed (in practice: the marker file).
inline constexpr std::int32_t ExitCodeRunFailed = -9999;

// Fills the run settings from the process's arguments: "-p" FOLDER (a
// trailing "\" is ensured) and "-f" FILE, options matched without regard to
// case, anything else ignored, an empty argument ending the list. True when
// the -p value holds more than blanks and control characters. Raises
// EConvertError for an argument that code page 932 cannot represent.
bool ParseCommandLine(std::string& DatabasePath, std::string& TypeIDFile);

// The executable's path with the extension ".NG".
std::string MarkerFileName();
// Creates the marker file empty, replacing one that exists but never
// following a symbolic link in its place; raises EInOutError on failure.
void CreateMarkerFile();
// Deletes the marker file; a failure is ignored.
void DeleteMarkerFile();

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

#include "lib/ui/LibForm.h"

// The tool's main form: never shown, it does the whole job in its creation
// handler (old creation order), stores the exit code and asks the
// application to terminate. Owns IdDocument and Catalogue.
class TFrmMain : public TFormEx {
 public:
  explicit TFrmMain(TComponent* AOwner);

  std::string DatabasePath;
  std::string TypeIDFile;
  TXMLTag* IdDocument = nullptr;
  TSMstOptions* Catalogue = nullptr;

  void FormCreate(TComponent* Sender);
  void FormDestroy(TComponent* Sender);
  // The run control: the marker file, the command line, the job; returns the
  // exit code. Only a failure to create the marker file escapes it.
  std::int32_t Execute();
  bool ProduceTypeID();
};

// The application title.
std::string ApplicationTitle();
