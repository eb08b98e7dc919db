// The one part of the free-space queries that each system realises on its
// own (posix/DiskSpace.cpp, windows/DiskSpace.cpp): the figures of the disk
// that holds a folder.
#pragma once

#include <optional>

#include "platform/win/DiskSpace.h"

namespace win {

// The figures of the disk holding the existing folder root (Windows form;
// null is the current folder), or those a test set once the folder is known
// to exist (DiskFiguresOverride); std::nullopt with the last error set as
// DiskSpace.h describes.
std::optional<testing::DiskFigures> QueryDisk(const char* root);

// What testing::SetDiskFigures put in place of every disk's figures.
std::optional<testing::DiskFigures> DiskFiguresOverride();

}  // namespace win
