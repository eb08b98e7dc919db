// System files: posix/FileSystem.cpp and windows/FileSystem.cpp list the entries that a handle walks.
// Search handles: the listing taken once, walked in order.
#include "platform/win/Find.h"

#include <memory>

namespace win {
namespace {

struct FindState {
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

}  // namespace

HANDLE OpenFind(std::vector<WIN32_FIND_DATAA> entries, WIN32_FIND_DATAA* data) {
  if (entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto state = std::make_unique<FindState>();
  state->entries = std::move(entries);
  *data = state->entries[state->next++];
  return state.release();
}

bool FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  if (find == nullptr || find == INVALID_HANDLE_VALUE || data == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  auto* state = static_cast<FindState*>(find);
  if (state->next >= state->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  *data = state->entries[state->next++];
  return true;
}

bool FindClose(HANDLE find) {
  if (find == nullptr || find == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  delete static_cast<FindState*>(find);
  return true;
}

}  // namespace win
