#include "lib/db/LibFixBDEConfig.h"

#include <algorithm>
#include <cstring>

#include "lib/core/LibStr.h"
#include "platform/bde/EngineConfig.h"
#include "platform/win/Cp932.h"

namespace {

const char kInitPath[] = "\\System\\INIT";

// The engine's result codes are deliberately not checked: a failure to open
// or to read ends the search without a change.
class TCfgList {
 public:
  explicit TCfgList(std::string_view Path) {
    const std::string path(Path);
    bde::DbiOpenCfgInfoList(nullptr, bde::dbiREADWRITE, bde::cfgPersistent, path.c_str(), &cursor_);
    Rewind();
  }
  ~TCfgList() {
    if (cursor_ != nullptr) bde::DbiCloseCursor(&cursor_);
  }
  TCfgList(const TCfgList&) = delete;
  TCfgList& operator=(const TCfgList&) = delete;

  // Moves to the next record named Name; false when there is none.
  bool Seek(std::string_view Name, bde::CFGDesc& Record) {
    if (cursor_ == nullptr) return false;
    while (bde::DbiGetNextRecord(cursor_, bde::dbiNOLOCK, &Record) == bde::DBIERR_NONE)
      if (Name == Record.szNodeName) return true;
    return false;
  }

  void Modify(const bde::CFGDesc& Record) { bde::DbiModifyRecord(cursor_, &Record, true); }

  void Rewind() {
    if (cursor_ != nullptr) bde::DbiSetToBegin(cursor_);
  }

 private:
  bde::hDBICur cursor_ = nullptr;
};

class TEngineSession {
 public:
  TEngineSession() { bde::DbiInit(nullptr); }
  ~TEngineSession() { bde::DbiExit(); }
  TEngineSession(const TEngineSession&) = delete;
  TEngineSession& operator=(const TEngineSession&) = delete;
};

void SetValue(TCfgList& List, std::string_view Name, std::string_view Value, bool Overwrite) {
  bde::CFGDesc record{};
  if (!List.Seek(Name, record)) return;
  if (!Overwrite && record.szValue[0] != '\0') return;
  // Cut after the last whole character that the record holds.
  std::size_t length = 0;
  while (length < Value.size()) {
    const std::size_t next = length + win::CharLength(Value, length);
    if (next > sizeof record.szValue - 1) break;
    length = next;
  }
  length = std::min(length, Value.size());
  std::memcpy(record.szValue, Value.data(), length);
  record.szValue[length] = '\0';
  List.Modify(record);
}

std::string GetValue(TCfgList& List, std::string_view Name) {
  bde::CFGDesc record{};
  return List.Seek(Name, record) ? std::string(record.szValue) : std::string();
}

}  // namespace

void FixBDEConfig() {
  TEngineSession engine;
  // The three steps read one list of the node, each from its start: the
  // configuration is found and read once instead of three times (a missing
  // file costs a search of its folder for the name in any case). A write
  // still rereads the file under its lock and changes only its own setting,
  // so what another program wrote meanwhile is kept; all three steps see the
  // configuration as it was at one instant, as if they had run at that one.
  TCfgList list(kInitPath);
  SetValue(list, "SHAREDMEMLOCATION", "7BDE", false);
  list.Rewind();
  const std::string size = GetValue(list, "SHAREDMEMSIZE");
  list.Rewind();
  SetValue(list, "SHAREDMEMSIZE", "8192", size == "2048");
}

void SetCfgValue(std::string_view Path, std::string_view Name, std::string_view Value, bool Overwrite) {
  TCfgList list(Path);
  SetValue(list, Name, Value, Overwrite);
}

std::string GetCfgValue(std::string_view Path, std::string_view Name) {
  TCfgList list(Path);
  return GetValue(list, Name);
}
