// SQLite as the engine's SQL code reaches it: linked in (local SQL), or, for
// the loadable extension (KZ_SQLITE_EXTENSION), through the routines that the
// loading SQLite hands over, so that the extension holds no SQLite of its own.
#pragma once

#ifdef KZ_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif
