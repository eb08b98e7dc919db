// The search handles of FindFirstFileA, shared by both systems: each system
// lists and describes the entries itself; walking them is the same.
#pragma once

#include <vector>

#include "platform/win/Windows.h"

namespace win {

// A search handle over entries, the first of them put into *data; when there
// are none, INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND. FindNextFileA and
// FindClose take the handle.
HANDLE OpenFind(std::vector<WIN32_FIND_DATAA> entries, WIN32_FIND_DATAA* data);

}  // namespace win
