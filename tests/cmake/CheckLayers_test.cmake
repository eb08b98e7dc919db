# The layer check on a small tree with one include of each kind that breaks
# the layers, a third-party header outside platform/ among them, and some that
# keep to them (platform/ may include the third-party headers, a lib/ header
# whose name only resembles one is not one): it must fail and name exactly
# those.
#
#   cmake -DKZ_SOURCE_DIR=... -P tests/cmake/CheckLayers_test.cmake
cmake_minimum_required(VERSION 3.25)

set(expected
    "apps/kzx/kzx.cpp: includes tool/UnitMain.h: apps/ includes nothing of tool/"
    "apps/kzx/kzx.cpp: includes unicode/uchar.h: third-party headers stay in platform/"
    "lib/core/LibFile.cpp: includes platform/bde/ParadoxTable.h, an internal header of platform/bde"
    "lib/core/LibFile.cpp: includes tool/UnitMain.h: lib/ includes nothing of tool/ or apps/"
    "lib/core/LibMD5.cpp: includes openssl/md5.h: third-party headers stay in platform/"
    "lib/core/LibMD5.cpp: includes Windows.h: third-party headers stay in platform/"
    "platform/bde/DBTables.h: includes platform/bde/ParadoxTable.h, an internal header of platform/bde"
    "platform/bde/LocalSql.cpp: includes lib/core/LibStr.h: nothing under platform/ includes lib/, tool/ or apps/"
    "platform/vcl/Sideways.cpp: includes platform/bde/DBTables.h: platform/vcl includes nothing of platform/bde"
    "platform/win/Leak.h: includes platform/vcl/Controls.h: platform/win includes nothing of platform/vcl"
    "tool/UnitMain.cpp: includes apps/kzx/Shared.h: tool/ includes nothing of apps/"
    "tool/UnitMain.cpp: includes sqlite3.h: third-party headers stay in platform/"
    "tool/UnitMain.cpp: includes libxml/tree.h: third-party headers stay in platform/"
    "tool/UnitMain.cpp: includes zlib.h: third-party headers stay in platform/")

execute_process(COMMAND ${CMAKE_COMMAND} -DKZ_CHECK_ROOT=${KZ_SOURCE_DIR}/tests/fixtures/layers
                        -P ${KZ_SOURCE_DIR}/cmake/CheckLayers.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the layers:\n${out}${err}")
endif()
string(REGEX MATCHALL "[^\n]*: includes [^\n]*" reported "${err}")
if(NOT reported STREQUAL expected)
  list(JOIN expected "\n" expectedText)
  list(JOIN reported "\n" reportedText)
  message(FATAL_ERROR "expected:\n${expectedText}\nreported:\n${reportedText}")
endif()
