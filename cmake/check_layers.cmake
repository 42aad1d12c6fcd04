# Fails when a source file includes a header from a layer above its own.
# Layers, lowest first; a folder may include its own layer and those below.
# diagnostics/ and session/ sit side by side above http_comm/, with session/
# allowed to use diagnostics/ (a session describes the device it runs on).
# Usage: cmake -DSOURCE_DIR=<src> -P check_layers.cmake
set(layer_foundation 0)
set(layer_config 1)
set(layer_http_comm 2)
set(layer_diagnostics 3)
set(layer_session 4)
set(layer_interface 5)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(violations "")
foreach(source ${sources})
  string(REGEX MATCH "^[^/]+" own_folder "${source}")
  if(NOT DEFINED layer_${own_folder})
    string(APPEND violations "  ${source}: folder '${own_folder}' has no layer\n")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" folder "${header}")
    if(folder STREQUAL "corvelin" OR NOT header MATCHES "/")
      continue()  # the public headers are the host's shared types
    endif()
    if(NOT DEFINED layer_${folder})
      string(APPEND violations "  ${source}: includes '${header}' from no known layer\n")
    elseif(layer_${folder} GREATER layer_${own_folder})
      string(APPEND violations "  ${source}: includes '${header}' from a layer above '${own_folder}'\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes must point down the layers:\n${violations}")
endif()
message(STATUS "${SOURCE_DIR}: every include points down")
