# quorvel_add_translation_check(<test> TS <file.ts>... SOURCES <folder>...): a ctest test that
# runs lupdate over the source folders into copies of the .ts files and fails when a translated
# text is missing from one of them or left unfinished. (Included by the test groups of each program; the
# checking program is built once.)
if(NOT TARGET translation_check)
  add_executable(translation_check "${CMAKE_SOURCE_DIR}/tests/app/translation_check.cpp")
  target_link_libraries(translation_check PRIVATE Qt5::Core)
endif()

function(quorvel_add_translation_check name)
  cmake_parse_arguments(ARG "" "" "TS;SOURCES" ${ARGN})
  add_test(NAME ${name}
    COMMAND translation_check $<TARGET_FILE:Qt5::lupdate> "${CMAKE_CURRENT_BINARY_DIR}/${name}"
            ${ARG_TS} -- ${ARG_SOURCES})
endfunction()
