# The render job engine: step machine, loading and conversion, merge and write.
quorvel_add_gtest(engine_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enginetest.h
    ${CMAKE_CURRENT_LIST_DIR}/burst.h
    ${CMAKE_CURRENT_LIST_DIR}/burst.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stepmachine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conversion_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mergeparts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mosaic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/write_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filenames_test.cpp
  LIBS quorvel_engine Qt5::Core OpenCV::core PkgConfig::LibRaw PkgConfig::LibTIFF)
