# Reads every #include "..." and #include <...> of the product folders and fails when one points
# against the direction the folders depend on: app -> engine -> {dng, pipeline}, converter -> dng,
# crashreport on its own, and the HTTP client net below both app and crashreport. Run as:
#   cmake -DSOURCE_DIR=<checkout> [-DSEARCH_FILE=<file>] -P check_includes.cmake
#
# An include is judged by the file it resolves to, found as the compiler finds it: a quoted path
# first beside the including file, then, like a path in angle brackets, in the include folders of
# the including folder's targets, in order, and then in those of every other folder, since a
# header is compiled with the include folders of whichever target includes it (a DNG header that
# only the engine includes sees the pipeline's folder). SEARCH_FILE sets them as lists
# search_<folder> (the build writes it; a relative folder is taken from the checkout); a folder
# without a list searches the checkout alone. An include that resolves to no file of a product
# folder is a system or generated header, unless its first component names a product folder.

cmake_minimum_required(VERSION 3.22)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(folders pipeline dng engine app crashreport converter net)
# What each folder may include besides itself.
set(allowed_pipeline "")
set(allowed_dng "")
set(allowed_engine dng pipeline)
set(allowed_app engine dng pipeline net)
set(allowed_crashreport net)
set(allowed_converter dng)
set(allowed_net "")

# Where each folder's includes are searched for.
if(SEARCH_FILE)
  include("${SEARCH_FILE}")
endif()
foreach(folder ${folders})
  if(NOT DEFINED search_${folder})
    set(search_${folder} "${SOURCE_DIR}")
  endif()
  set(absolute "")
  foreach(dir ${search_${folder}})
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${SOURCE_DIR}")
    list(APPEND absolute "${dir}")
  endforeach()
  list(REMOVE_DUPLICATES absolute)
  set(search_${folder} ${absolute})
  list(APPEND search_all ${absolute})
endforeach()
list(REMOVE_DUPLICATES search_all)

set(violations "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\1" open "${line}")
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\2" included "${line}")
      # The first folder that holds the file: beside the includer (quoted only), then the search.
      get_filename_component(dir "${source}" DIRECTORY)
      set(candidates ${search_${folder}} ${search_all})
      if(open STREQUAL "\"")
        list(INSERT candidates 0 "${dir}")
      endif()
      set(resolved "")
      foreach(candidate ${candidates})
        if(EXISTS "${candidate}/${included}" AND NOT IS_DIRECTORY "${candidate}/${included}")
          get_filename_component(resolved "${candidate}/${included}" ABSOLUTE)
          break()
        endif()
      endforeach()
      set(target "")
      if(resolved)
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${resolved}")
        string(REGEX MATCH "^[^/]+" target "${rel}")
      else()
        # Not there (yet): a path that names a product folder still names it.
        string(REGEX MATCH "^[^/]+" target "${included}")
      endif()
      if(NOT target IN_LIST folders)
        continue()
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
message(STATUS "Every include follows app -> engine -> {dng, pipeline}, converter -> dng, {app, crashreport} -> net.")
