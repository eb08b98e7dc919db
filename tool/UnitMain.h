// The tool's contract with its caller: the command line, the abnormal-end
// marker file beside the executable, and the process exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/ui/LibForm.h"
#include "tool/UnitTypeIDJob.h"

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

class TXMLTag;
class TSMstOptions;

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
