# Prints the headers of the API reference, one line: lib/ whole, the public
# headers of platform/ (cmake/KzLayers.cmake) and the tool's units. Run as
#   cmake -P cmake/DocInputs.cmake   (from the top of the tree)
include(${CMAKE_CURRENT_LIST_DIR}/KzLayers.cmake)
file(GLOB_RECURSE headers RELATIVE ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/../lib/*.h)
foreach(folder IN LISTS KZ_PLATFORM_FOLDERS)
  string(REPLACE "/" "_" key ${folder})
  list(TRANSFORM KZ_PUBLIC_HEADERS_${key} PREPEND ${folder}/ OUTPUT_VARIABLE public)
  # Windows' own declarations are for the other platform folders.
  list(FILTER public EXCLUDE REGEX "/windows/")
  list(APPEND headers ${public})
endforeach()
file(GLOB tool RELATIVE ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/../tool/*.h)
list(APPEND headers ${tool})
list(JOIN headers " " line)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
