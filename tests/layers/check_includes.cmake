# Reads every #include "..." and #include <...> of the product folders and fails when one points
# against the direction the folders depend on: app -> engine -> {dng, pipeline}, converter -> dng,
# and crashreport on its own. Run as: cmake -DSOURCE_DIR=<checkout> -P check_includes.cmake
#
# An include is resolved the way the build resolves it: a path whose first component is a
# product folder names that folder (the checkout is on the include path, so <engine/x.h> finds
# it as well as "engine/x.h"); any other quoted path is taken relative to the including file and
# checked by the folder it lands in. Other paths in angle brackets are system headers.

cmake_minimum_required(VERSION 3.22)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(folders pipeline dng engine app crashreport converter)
# What each folder may include besides itself.
set(allowed_pipeline "")
set(allowed_dng "")
set(allowed_engine dng pipeline)
set(allowed_app engine dng pipeline)
set(allowed_crashreport "")
set(allowed_converter dng)

set(violations "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\1" open "${line}")
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\2" included "${line}")
      string(REGEX MATCH "^[^/]+" first "${included}")
      if(first IN_LIST folders)
        set(target "${first}")
      elseif(open STREQUAL "<")
        continue()
      else()
        # Relative to the including file: find the product folder it lands in, if any.
        get_filename_component(dir "${source}" DIRECTORY)
        get_filename_component(resolved "${dir}/${included}" ABSOLUTE)
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${resolved}")
        string(REGEX MATCH "^[^/]+" target "${rel}")
        if(NOT target IN_LIST folders)
          continue()
        endif()
      endif()
      if(target STREQUAL folder OR target IN_LIST allowed_${folder})
        continue()
      endif()
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
      if(open STREQUAL "<")
        set(written "<${included}>")
      else()
        set(written "\"${included}\"")
      endif()
      string(APPEND violations "  ${shown}: #include ${written} (${folder} must not depend on ${target})\n")
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes against the direction of the folders:\n${violations}")
endif()
message(STATUS "Every include follows app -> engine -> {dng, pipeline}, converter -> dng.")
