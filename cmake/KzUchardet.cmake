# kz::uchardet, the character set detector (libuchardet-dev) with which the
# table reader chooses a table's code page.
include("${CMAKE_CURRENT_LIST_DIR}/KzImportedLibrary.cmake")
kz_imported_library(kz::uchardet uchardet.h uchardet PATH_SUFFIXES uchardet)
