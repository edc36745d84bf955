# engine_test_burst: bursts made from a real camera frame (burst.h), for the engine and window
# tests and render_bench_burst.
add_library(engine_test_burst STATIC ${CMAKE_CURRENT_LIST_DIR}/burst.cpp ${CMAKE_CURRENT_LIST_DIR}/burst.h)
target_include_directories(engine_test_burst PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(engine_test_burst PRIVATE QUORVEL_TEST_DATA_DIR="${QUORVEL_TEST_DATA_DIR}")
target_link_libraries(engine_test_burst PUBLIC dng_write dng Qt5::Core)

# The render job engine: step machine, loading and conversion, merge and write.
quorvel_add_gtest(engine_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enginetest.h
    ${CMAKE_CURRENT_LIST_DIR}/stepmachine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conversion_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loadlimits_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mergeparts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mosaic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/write_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filenames_test.cpp
  LIBS engine_test_burst dng_fixture quorvel_engine Qt5::Core OpenCV::core PkgConfig::LibRaw PkgConfig::LibTIFF)
# The conversion tests run the real converter program.
if(TARGET quorvel-dng-converter)
  add_dependencies(engine_tests quorvel-dng-converter)
endif()
