# The layers of the tree and the public headers of each platform folder, in
# one place: the include check (cmake/CheckLayers.cmake, a ctest test) holds
# the tree to them, and the package installs these headers and no others.
#
#   platform/win   the Windows API surface: includes nothing of the others
#                  (posix/ and windows/ realise it per system, same file names)
#   platform/vcl   the framework, over platform/win
#   platform/xml   the XML kit, over platform/vcl and platform/win
#   platform/bde   the database engine, over platform/vcl and platform/win
#   lib/           the system's libraries, over platform/ (public headers only)
#   tool/, apps/   the programs, over lib/ and platform/ (public headers only)
#
# Nothing under platform/ includes lib/, tool/ or apps/; lib/ includes nothing
# of tool/ or apps/, and the programs nothing of one another. A public header
# includes only public headers, so that the installed ones are complete.
# Only platform/ includes the third-party headers (OpenSSL, <windows.h>,
# SQLite, libxml2, zlib, ICU, uchardet): the system's code reaches them through it.
# Tests, benchmarks and fuzz targets reach into the internals on purpose (the
# table reader, the SQL module) and are not checked.

# windows/System.h: what the Windows realisation offers the other platform
# folders (native file access); compiled in only on Windows.
set(KZ_PUBLIC_HEADERS_platform_win Windows.h Converter.h Cp932.h Crypto.h Display.h DiskSpace.h DpiModules.h File.h
    Modules.h ReplacingFile.h Utf8.h windows/System.h)
set(KZ_PUBLIC_HEADERS_platform_vcl Classes.h Controls.h Forms.h Streams.h SysUtils.h ZLib.h)
set(KZ_PUBLIC_HEADERS_platform_xml XmlKit.h)
# Internal: the table reader (ParadoxTable.h, ParadoxTableRep.h, ParadoxValue.h,
# ParadoxCrypt.h, ParadoxLayout.h, ByteSource.h) and local SQL (LocalSql.h,
# LocalSqlRep.h, DistinctScan.h, TableReferences.h).
set(KZ_PUBLIC_HEADERS_platform_bde CodePageChoice.h DBTables.h Damage.h EngineConfig.h EngineError.h FieldTypes.h
    ReadRepairs.h SqlStatement.h SqliteExport.h TableFiles.h TableInfo.h)

set(KZ_PLATFORM_FOLDERS platform/win platform/vcl platform/xml platform/bde)
# The other platform folders that each one may include (public headers only).
set(KZ_PLATFORM_USES_platform_win "")
set(KZ_PLATFORM_USES_platform_vcl platform/win)
set(KZ_PLATFORM_USES_platform_xml platform/vcl platform/win)
set(KZ_PLATFORM_USES_platform_bde platform/vcl platform/win)
