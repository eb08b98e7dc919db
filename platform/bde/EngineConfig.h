// The database engine's persistent configuration, and the part of the engine
// API that reads and changes it: a configuration list is opened on a node
// path such as "\System\INIT" and gives a cursor over the node's records, one
// per setting (name and value) and one per child node.
//
// The configuration is a text file (doc/bde_config.md): KZ_BDE_CONFIG names
// it, else $XDG_CONFIG_HOME/kz/bde.cfg, else ~/.config/kz/bde.cfg (on Windows
// "kz\bde.cfg" in the user's application-data folder). A missing
// file reads as the built-in defaults (the node "\System\INIT" with
// SHAREDMEMLOCATION and SHAREDMEMSIZE empty) and is never created: with no
// file there is nothing to change. A damaged file gives DBIERR_CFGCORRUPT and
// is left as it is.
// A change rewrites the file beside itself and renames it over the old one,
// under an advisory lock on "<file>.lock", so that readers and other processes
// see either the old or the new file; nothing is written when the value is
// already the one given.
//
// Text crosses this API as code page 932 bytes; the file is UTF-8. Every call
// is safe from any thread (the engine serialises them); a cursor belongs to
// the thread that opened it. Functions report through their DBIResult and
// never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bde/EngineError.h"

namespace bde {

// How long DbiModifyRecord waits for another program's lock before it gives
// up with DBIERR_CFGLOCKED.
inline constexpr int kCfgLockWaitMs = 5000;

struct DBIEnv;  // the engine's environment record; only its absence (null) is taken
struct CfgCursor;
using hDBICfg = void*;  // a configuration file handle; only null (the persistent configuration) is taken
using hDBICur = CfgCursor*;

enum DBIOpenMode { dbiREADWRITE = 0, dbiREADONLY = 1 };
enum CFGMode { cfgPersistent = 0, cfgSession = 1 };
// Record locks have no meaning for a configuration list; they are accepted and ignored.
enum DBILockType { dbiNOLOCK = 0, dbiREADLOCK = 1, dbiWRITELOCK = 2 };

inline constexpr std::size_t kCfgNameSize = 64;  // a name of up to 63 bytes and its zero
inline constexpr std::size_t kCfgDescriptionSize = 128;
inline constexpr std::size_t kCfgValueSize = 129;  // a value of up to 128 bytes and its zero
inline constexpr std::uint16_t kCfgTypeText = 1;   // every value is text

// One record of a configuration list.
struct CFGDesc {
  char szNodeName[kCfgNameSize];
  char szDescription[kCfgDescriptionSize];  // always empty here
  std::uint16_t iDataType;
  // The setting's value; a longer one is cut after its last whole character
  // within 128 bytes. Empty for a child node.
  char szValue[kCfgValueSize];
  bool bHasSubnodes;  // a child node, not a setting
};

// Starts the engine, or counts one more user of a started one.
// DBIERR_INVALIDPARAM when pEnv is not null.
DBIResult DbiInit(const DBIEnv* pEnv);
// Counts one user less; the last one closes every cursor still open.
DBIResult DbiExit();

// Opens the records of the node pszCfgPath ("\System\INIT"; node paths match
// without regard to ASCII case) in the persistent configuration: the node's
// settings in file order, then its child nodes. The records are read once, at
// opening. hCfg must be null and eConfigMode cfgPersistent.
DBIResult DbiOpenCfgInfoList(hDBICfg hCfg, DBIOpenMode eOpenMode, CFGMode eConfigMode, const char* pszCfgPath,
                             hDBICur* phCur);
DBIResult DbiSetToBegin(hDBICur hCursor);
// Fills pRecBuf with the next record and makes it current; DBIERR_EOF after the last.
DBIResult DbiGetNextRecord(hDBICur hCursor, DBILockType eLock, CFGDesc* pRecBuf);
// Writes pRecBuf's value into the current record's setting in the file. The
// record must be a setting of the same name; the value must be code page 932
// text without control characters or blanks at either end, as the file can
// hold it. The file's current content is read again under the lock, so a
// change that another program made meanwhile is kept.
DBIResult DbiModifyRecord(hDBICur hCursor, const CFGDesc* pRecBuf, bool bFreeLock);
// Closes the cursor and sets *phCursor to null.
DBIResult DbiCloseCursor(hDBICur* phCursor);

// --- Reading the configuration without the engine ------------------------

// The file the persistent configuration lives in (native path); empty when
// neither KZ_BDE_CONFIG nor a home folder is known.
std::string ConfigFilePath();

struct CfgParam {
  std::string Name;   // code page 932
  std::string Value;  // code page 932, never cut
};

// Aliases are the child nodes of "\Databases"; their settings ("PATH",
// "DEFAULT DRIVER", ...) are the alias's parameters.
// The aliases' names in file order.
DBIResult GetAliasNames(std::vector<std::string>& names);
// An alias's parameters in file order (the name matched without regard to
// ASCII case); DBIERR_OBJNOTFOUND for an unknown alias.
DBIResult GetAliasParams(std::string_view alias, std::vector<CfgParam>& params);

namespace testing {
// Replaces kCfgLockWaitMs; a negative value restores it.
void SetLockWait(int milliseconds);
}  // namespace testing

}  // namespace bde
