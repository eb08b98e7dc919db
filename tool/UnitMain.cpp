#include "tool/UnitMain.h"

#include <algorithm>

#include <memory>
#include <vector>

#include "lib/core/LibFile.h"
#include "lib/core/LibStr.h"
#include "lib/db/LibDBSettings.h"
#include "lib/xml/UnitXMLTag.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/File.h"
#include "platform/win/Windows.h"
#include "tool/UnitSMstOptions.h"

namespace {

bool HasNonBlank(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20; });
}

}  // namespace

bool ParseCommandLine(std::string& DatabasePath, std::string& TypeIDFile) {
  enum class State { Option, PathValue, FileValue };
  DatabasePath.clear();
  TypeIDFile.clear();
  // Usable means more than blanks before the backslash that is appended: a
  // blank -p value is no database folder.
  bool usable = false;
  State state = State::Option;
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string arg = ParamStr(i);
    if (arg.empty()) break;
    switch (state) {
      case State::PathValue:
        DatabasePath = TrailingBackslash(arg, true);
        usable = HasNonBlank(arg);
        state = State::Option;
        break;
      case State::FileValue:
        TypeIDFile = arg;
        state = State::Option;
        break;
      case State::Option: {
        const std::string option = MapString(arg, LCMAP_LOWERCASE);
        if (option == "-p")
          state = State::PathValue;
        else if (option == "-f")
          state = State::FileValue;
        break;
      }
    }
  }
  return usable;
}

std::string MarkerFileName() { return ChangeFileExt(Application->ExeName(), ".NG"); }

void CreateMarkerFile() {
  // An executable whose path code page 932 cannot hold has no name here, and
  // its marker would be ".NG" in whatever folder the caller is in: the run
  // control fails instead, creating nothing.
  if (Application->ExeName().empty()) {
    const win::DWORD error = win::GetLastError();
    RaiseInOutError(error != 0 ? error : win::ERROR_NO_UNICODE_TRANSLATION);
  }
  // Only a file of its own: never through a link, and never a FIFO, a device
  // or a second name of another file, which opening, truncating or waiting on
  // would reach. The name is opened without truncating, and emptied once it
  // is known to be the marker's alone.
  const std::string name = MarkerFileName();
  const win::File file(
      win::CreateFileA(name.c_str(), win::GENERIC_WRITE, win::OPEN_ALWAYS, win::FILE_FLAG_OPEN_REPARSE_POINT));
  if (!file.Valid()) RaiseInOutError(win::GetLastError(), name);
  win::DWORD links = 0;
  if (!win::GetFileLinkCount(file.Get(), &links)) RaiseInOutError(win::GetLastError(), name);
  // No name at all is a marker that a run beside this one has just removed,
  // as it could have right after this run made it.
  if (links > 1) RaiseInOutError(win::ERROR_ACCESS_DENIED, name);
  if (!win::SetEndOfFile(file.Get())) RaiseInOutError(win::GetLastError(), name);
}

void DeleteMarkerFile() {
  if (!Application->ExeName().empty()) win::DeleteFileA(MarkerFileName().c_str());
}

// --- the main form ----------------------------------------------------------------

// The form's texts as its resource holds them, in code page 932: converted
// at every start they cost a warm run more than its stamps. UnitMain_test
// checks each against its text, given beside it.
namespace {
// データベース識別ファイル作成ツール
constexpr char kTitle[] =
    "\x83\x66\x81\x5B\x83\x5E\x83\x78\x81\x5B\x83\x58\x8E\xAF\x95\xCA\x83\x74\x83\x40\x83\x43\x83\x8B\x8D\xEC\x90"
    "\xAC\x83\x63\x81\x5B\x83\x8B";
// ＫＺシステムデータベース識別データ作成
constexpr char kCaption[] =
    "\x82\x6A\x82\x79\x83\x56\x83\x58\x83\x65\x83\x80\x83\x66\x81\x5B\x83\x5E\x83\x78\x81\x5B\x83\x58\x8E\xAF\x95"
    "\xCA\x83\x66\x81\x5B\x83\x5E\x8D\xEC\x90\xAC";
// ＭＳ Ｐゴシック
constexpr char kFontName[] = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
}  // namespace

std::string ApplicationTitle() { return kTitle; }

TFrmMain::TFrmMain(TComponent* AOwner) : TFormEx(AOwner) {
  // The form's resource.
  Caption = kCaption;
  SetBorderStyle(bsSingle);
  BorderIcons = biSystemMenu;
  SetClientWidth(355);
  SetClientHeight(139);
  Font.Name = kFontName;
  Font.Charset = SHIFTJIS_CHARSET;
  PixelsPerInch = 96;
  OldCreateOrder = true;
  OnCreate = [this](TComponent* sender) { FormCreate(sender); };
  OnDestroy = [this](TComponent* sender) { FormDestroy(sender); };
}

void TFrmMain::FormCreate(TComponent*) {
  IdDocument = new TXMLTag();
  Catalogue = new TSMstOptions();
  AddToolOptions(*Catalogue);
  CenterOnWorkArea();
  Application->ShowMainForm = false;
  std::int32_t pending = ExitCodeRunFailed;
  struct Finish {
    std::int32_t& pending;
    // Whether Execute returns or raises: the exit code, then the end of the run.
    ~Finish() {
      ExitCode = pending;
      Application->Terminate();
    }
  } finish{pending};
  pending = Execute();
}

void TFrmMain::FormDestroy(TComponent*) {
  delete Catalogue;
  Catalogue = nullptr;
  delete IdDocument;
  IdDocument = nullptr;
}

std::int32_t TFrmMain::Execute() {
  std::int32_t result = ExitCodeNoTypeID;
  CreateMarkerFile();
  try {
    if (!ParseCommandLine(DatabasePath, TypeIDFile)) {
      result = ExitCodeNoDatabasePath;
    } else if (ProduceTypeID()) {
      result = ExitCodeSuccess;
      DeleteMarkerFile();
    }
  } catch (const std::exception& e) {
    Application->ShowException(e);
  }
  return result;
}

bool TFrmMain::ProduceTypeID() {
  TTypeIDJob job;
  job.DatabasePath = DatabasePath;
  job.TypeIDFile = TypeIDFile;
  job.IdDocument = IdDocument;
  job.Catalogue = Catalogue;
  job.DatabaseOwner = this;
  job.DatabasePassword = DatabasePassword();
  return job.ProduceTypeID();
}
