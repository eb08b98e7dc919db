# kz::libmd, the digest functions of libmd (libmd-dev): MD5 without the
# start-up of OpenSSL's providers, which costs a short run of the tool more
# than a millisecond.
include("${CMAKE_CURRENT_LIST_DIR}/KzImportedLibrary.cmake")
kz_imported_library(kz::libmd md5.h md)
