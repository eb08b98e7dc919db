// Database access over the engine: a database object with a session and
// work folders of its own, a query that reconnects after a dropped
// connection, and field access by descriptor, XML fields as tag text.
//
// Ownership: a TMyDb owns its PrivateSession and the queries created with it
// as owner (component ownership); a TMyQry owns its FieldList and XMLList.
// GetXML returns a new document that belongs to the caller. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/core/LibList.h"
#include "lib/xml/UnitXMLTag.h"
#include "platform/bde/DBTables.h"
#include "platform/bde/EngineError.h"
#include "platform/vcl/Streams.h"

// The engine error after which the connection is made again.
inline constexpr int kReconnectErrorCode = bde::errc::kReconnectNeeded;

class TMySession : public TSession {
 public:
  explicit TMySession(TComponent* Owner) : TSession(Owner) {}
};

class TMyDb : public TDatabase {
 public:
  // Adjusts the engine's configuration, prepares the hidden folder
  // "PDOXUSRS.NET" in the work folder and a private "PDX" folder in it with
  // an open lock file "_LCK_". Raises EFCreateError when the lock file cannot
  // be created.
  explicit TMyDb(TComponent* Owner);
  // Frees the owned components, closes the lock file, removes the private
  // folder and the temporary stream's file.
  ~TMyDb() override;

  TMySession* PrivateSession = nullptr;  // owned as a component
  std::string DriverType;
  std::string Password;
  std::unique_ptr<TFileStream> LockStream;
  std::string NetDir;
  std::string PrivateDir;
  std::unique_ptr<TFileStream> TempStream;

  // For a connected database: isolation and session folders by its kind.
  virtual void SetupSession();
  std::string DriverTypeOf(std::string_view Alias);
  std::string AliasPathOf(std::string_view Alias);
  void AliasParamsOf(std::string_view Alias, TStringList& List);
  // The engine's database type of the open handle; raises EDBEngineError.
  std::string QueryDatabaseType();
  void FreeTempStream();
};

// Closes and reopens the connection; true when connected afterwards. Never raises.
bool Reconnect(TDatabase* Database);

struct TMyFldItem {
  std::string FieldName;
  std::int32_t Tag = 0;  // free for derived queries
  std::string ExtraText;
  Variant Value;
  TObject* Attachment = nullptr;  // owned
};

// Field descriptors, owned.
class TMyFld : public TListObject {
 public:
  ~TMyFld() override { Clear(); }
  TMyFldItem* Item(int Index) const { return static_cast<TMyFldItem*>(GetItem(Index)); }
  // Frees the attachment, then the record.
  void FreeItem(int Index) override;
};

// XML documents, owned.
class TMyXML : public TListObject {
 public:
  ~TMyXML() override { Clear(); }
  // A new empty document, not put in the list: it belongs to the caller.
  TXMLTag* CreateDocument() { return new TXMLTag(); }
  void FreeItem(int Index) override { delete static_cast<TXMLTag*>(GetItem(Index)); }
};

class TMyQry : public TQuery {
 public:
  explicit TMyQry(TComponent* Owner);
  ~TMyQry() override;

  std::unique_ptr<TMyXML> XMLList;
  TMyDb* Database = nullptr;  // the owner when that is a TMyDb
  std::unique_ptr<TMyFld> FieldList;

  TStringList& GetSQL() { return SQL; }
  // Opens; after the engine error bde::errc::kReconnectNeeded reconnects and
  // tries again, three attempts in all. Every other error, and the third
  // kReconnectNeeded, is raised.
  void OpenWithRetry();

  virtual void AfterCreate() {}
  virtual std::int32_t GetInteger(int Index);
  virtual void SetInteger(int Index, std::int32_t Value);
  virtual std::int16_t GetSmallInt(int Index);
  virtual void SetSmallInt(int Index, std::int16_t Value);
  virtual double GetFloat(int Index);
  virtual void SetFloat(int Index, double Value);
  virtual std::string GetString(int Index);
  virtual void SetString(int Index, const std::string& Value);
  virtual Variant GetVariant(int Index);
  virtual void SetVariant(int Index, const Variant& Value);
  // A new document read from the field's tag text; the caller frees it.
  virtual TXMLTag* GetXML(int Index);
  // The field's text := the document's tag text, or empty for nullptr.
  virtual void SetXML(int Index, TXMLTag* Doc);

 private:
  TField& FieldOf(int Index);
};
