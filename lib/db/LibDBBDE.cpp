#include "lib/db/LibDBBDE.h"

#include <ctime>

#include "lib/core/LibFile.h"
#include "lib/db/LibFixBDEConfig.h"
#include "platform/win/File.h"
#include "platform/win/Windows.h"

namespace {

constexpr win::DWORD kTryLock = win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY;
constexpr const char* kLockFileName = "_LCK_";
// The XML library's scratch files (named only where a file cannot be nameless),
// and the ".tmp" name a run killed while naming one leaves.
constexpr const char* kXmlScratchPattern = "XT$*";
// A named scratch file that nobody holds and nobody wrote for this long is a
// dead run's: its maker locks it from the moment it opens it.
constexpr std::int64_t kScratchGraceTicks = 60LL * 10000000LL;

EFCreateError FolderError(const std::string& folder) {
  const unsigned code = win::GetLastError() != win::ERROR_SUCCESS ? win::GetLastError() : win::ERROR_PATH_NOT_FOUND;
  return EFCreateError("Cannot create folder \"" + folder + "\". " + win::SystemErrorMessage(code), code);
}

// An existing file opened for reading; empty when it cannot be.
win::File OpenExisting(const std::string& name) {
  return win::File(win::CreateFileA(name.c_str(), win::GENERIC_READ, win::OPEN_EXISTING));
}

std::int64_t Ticks(const win::FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

std::int64_t NowTicks() { return (static_cast<std::int64_t>(std::time(nullptr)) + 11644473600LL) * 10000000LL; }

// Removes what runs of this user left behind when they died: private folders
// whose lock file nobody holds, the files that reserved their names, and
// named scratch files nobody holds. A live
// object holds its lock file from the moment its folder exists (it makes both
// under a shared lock on NetDir, which this takes exclusively), so a folder
// being made is never taken for a dead one. Skipped while another run makes
// its folder: that run or a later one sweeps instead.
void RemoveLeftovers(const std::string& WorkDir, const std::string& NetDir, const win::File& netLock) {
  if (!win::LockFileEx(netLock.Get(), kTryLock)) return;
  win::WIN32_FIND_DATAA data;
  if (win::HANDLE find = win::FindFirstFileA((NetDir + "\\PDX*").c_str(), &data); find != win::INVALID_HANDLE_VALUE) {
    do {
      const std::string folder = NetDir + "\\" + data.cFileName;
      if ((data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // The file that reserved a folder's name, left by a run killed before
        // it made the folder: live runs reserve names only under the lock held here.
        win::DeleteFileA(folder.c_str());
        continue;
      }
      win::File lock = OpenExisting(folder + "\\" + kLockFileName);
      const bool dead = !lock.Valid() || win::LockFileEx(lock.Get(), kTryLock);
      // Closed first: Windows keeps a file open anywhere, and so its folder, until
      // the last handle goes. No run makes a folder while this holds NetDir.
      lock.Reset();
      if (dead) DeleteFolderTree(folder, true, true);
    } while (win::FindNextFileA(find, &data));
    win::FindClose(find);
  }
  win::UnlockFile(netLock.Get());

  if (win::HANDLE find = win::FindFirstFileA((WorkDir + kXmlScratchPattern).c_str(), &data);
      find != win::INVALID_HANDLE_VALUE) {
    const std::int64_t now = NowTicks();
    do {
      if ((data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      if (now - Ticks(data.ftLastWriteTime) < kScratchGraceTicks) continue;
      const std::string name = WorkDir + data.cFileName;
      const win::File file = OpenExisting(name);
      if (file.Valid() && win::LockFileEx(file.Get(), kTryLock)) win::DeleteFileA(name.c_str());
    } while (win::FindNextFileA(find, &data));
    win::FindClose(find);
  }
}

}  // namespace

TMyDb::TMyDb(TComponent* Owner) : TDatabase(Owner) {
  FixBDEConfig();
  // The user's own folder, or nothing at all: never a folder others can plant.
  const std::string work = WorkFolder();
  if (work.empty()) throw FolderError("PDOXUSRS.NET");
  NetDir = work + "PDOXUSRS.NET";
  PrepareFolder(NetDir, faHidden, false);
  const win::File netLock(win::OpenFolderLockA(NetDir.c_str()));
  if (!FolderExists(NetDir) || !netLock.Valid()) throw FolderError(NetDir);
  RemoveLeftovers(work, NetDir, netLock);

  // The folder is made exclusively, never an existing one emptied, and its
  // lock file is held before the sweep of another run may look at it.
  win::LockFileEx(netLock.Get(), 0);
  for (int attempt = 0; PrivateDir.empty(); ++attempt) {
    const std::string name = NewTempName(NetDir, "PDX", "");
    if (name.empty()) throw FolderError(NetDir + "\\PDX");
    if (win::CreateDirectoryA(name.c_str()))
      PrivateDir = name;
    else if (win::GetLastError() != win::ERROR_ALREADY_EXISTS || attempt >= 100)
      throw FolderError(name);
  }
  win::SetFileAttributesA(PrivateDir.c_str(), faHidden);
  try {
    LockStream = std::make_unique<TFileStream>(PrivateDir + "\\" + kLockFileName, fmCreate | fmShareExclusive);
  } catch (...) {
    win::RemoveDirectoryA(PrivateDir.c_str());
    throw;
  }
  win::LockFileEx(LockStream->Handle(), kTryLock);
  win::UnlockFile(netLock.Get());

  if (TSession* assigned = Session()) assigned->Active = false;
  PrivateSession = new TMySession(this);
  PrivateSession->SetAutoSessionName(true);
  PrivateSession->SQLHourGlass = false;
}

TMyDb::~TMyDb() {
  // The database's own part first: its components (the session, the
  // queries) and its connection.
  DestroyComponents();
  PrivateSession = nullptr;
  Close();
  LockStream.reset();
  if (FolderExists(NetDir)) DeleteFolderTree(PrivateDir, true, true);
  FreeTempStream();
  win::SecureZeroMemory(Password.data(), Password.size());
}

void TMyDb::SetupSession() {
  DriverType = DriverTypeOf(DatabaseName);
  const std::string path = AliasPathOf(DatabaseName);
  if (!IsSQLBased()) {
    TransIsolation = TTransIsolation::tiDirtyRead;
    PrivateSession->NetFileDir = path;
    PrivateSession->PrivateDir = path;
  } else {
    TransIsolation = TTransIsolation::tiReadCommitted;
    PrivateSession->NetFileDir = NetDir;
    PrivateSession->PrivateDir = NetDir;
  }
  if (!Password.empty()) PrivateSession->AddPassword(Password);
}

std::string TMyDb::DriverTypeOf(std::string_view Alias) {
  TStringList params;
  AliasParamsOf(Alias, params);
  std::string type = QueryDatabaseType();
  if (type == "STANDARD") type = params.Values("DEFAULT DRIVER");
  return type;
}

std::string TMyDb::AliasPathOf(std::string_view Alias) {
  TStringList params;
  AliasParamsOf(Alias, params);
  return params.Values("PATH");
}

void TMyDb::AliasParamsOf(std::string_view Alias, TStringList& List) { PrivateSession->GetAliasParams(Alias, List); }

std::string TMyDb::QueryDatabaseType() {
  char buffer[32] = {};
  std::uint16_t length = 0;
  const bde::DBIResult rc = bde::DbiGetProp(Handle(), bde::dbDATABASETYPE, buffer, sizeof buffer, &length);
  if (rc != bde::DBIERR_NONE) throw EDBEngineError(rc, "The database type cannot be read.");
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

void TMyDb::FreeTempStream() {
  if (!TempStream) return;
  const std::string name = TempStream->FileName();
  TempStream.reset();
  try {
    if (FileStamp(name) != -1) win::DeleteFileA(name.c_str());
  } catch (...) {  // destruction never fails because of this file
  }
}

bool Reconnect(TDatabase* Database) {
  try {
    Database->SetConnected(false);
    Database->SetConnected(true);
  } catch (...) {  // the state read below tells the caller
  }
  return Database->Connected();
}

void TMyFld::FreeItem(int Index) {
  auto* item = Item(Index);
  delete item->Attachment;
  item->Attachment = nullptr;
  delete item;
}

TMyQry::TMyQry(TComponent* Owner) : TQuery(Owner) {
  FieldList = std::make_unique<TMyFld>();
  Database = dynamic_cast<TMyDb*>(Owner);
  if (Database != nullptr) {
    SessionName = Database->SessionName;
    DatabaseName = Database->DatabaseName;
  } else {
    SessionName.clear();
    DatabaseName.clear();
  }
  XMLList = std::make_unique<TMyXML>();
  AfterCreate();
}

TMyQry::~TMyQry() {
  FieldList.reset();
  XMLList.reset();
}

void TMyQry::OpenWithRetry() {
  for (int attemptsLeft = 3; attemptsLeft > 0;) {
    int code = 0;
    try {
      Open();
    } catch (const EDBEngineError& e) {
      code = e.Errors(e.ErrorCount() - 1).ErrorCode;
      if (code != kReconnectErrorCode || attemptsLeft <= 1 || Database == nullptr) throw;
      Reconnect(Database);
    }
    if (code == 0) return;
    --attemptsLeft;
  }
}

TField& TMyQry::FieldOf(int Index) { return FieldByName(FieldList->Item(Index)->FieldName); }

std::int32_t TMyQry::GetInteger(int Index) { return FieldOf(Index).AsInteger(); }
void TMyQry::SetInteger(int Index, std::int32_t Value) { FieldOf(Index).SetAsInteger(Value); }
std::int16_t TMyQry::GetSmallInt(int Index) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(FieldOf(Index).AsInteger() & 0xFFFF));
}
void TMyQry::SetSmallInt(int Index, std::int16_t Value) { FieldOf(Index).SetAsInteger(Value); }
double TMyQry::GetFloat(int Index) { return FieldOf(Index).AsFloat(); }
void TMyQry::SetFloat(int Index, double Value) { FieldOf(Index).SetAsFloat(Value); }
std::string TMyQry::GetString(int Index) { return FieldOf(Index).AsString(); }
void TMyQry::SetString(int Index, const std::string& Value) { FieldOf(Index).SetAsString(Value); }
Variant TMyQry::GetVariant(int Index) { return FieldOf(Index).AsVariant(); }
void TMyQry::SetVariant(int Index, const Variant& Value) { FieldOf(Index).SetAsVariant(Value); }

TXMLTag* TMyQry::GetXML(int Index) {
  std::unique_ptr<TXMLTag> doc(XMLList->CreateDocument());
  doc->LoadFromText(FieldOf(Index).AsString());
  return doc.release();
}

void TMyQry::SetXML(int Index, TXMLTag* Doc) { FieldOf(Index).SetAsString(Doc != nullptr ? Doc->SaveToText() : ""); }
