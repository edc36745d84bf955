# Support libraries of the DNG tests, linked by the tests and benchmarks that use them.

# dng_fixture: small DNG files built in memory (fixture_dng.h).
add_library(dng_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/fixture_dng.cpp ${CMAKE_CURRENT_LIST_DIR}/fixture_dng.h)
target_include_directories(dng_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dng_fixture PUBLIC Qt5::Core PRIVATE dng_codec ZLIB::ZLIB)

# dng_write_support: the writing tests' shared steps and the outside checkers (write_support.h).
add_library(dng_write_support STATIC ${CMAKE_CURRENT_LIST_DIR}/write_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_support.h ${CMAKE_CURRENT_LIST_DIR}/codec_jpeg_decode.h)
target_include_directories(dng_write_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dng_write_support PUBLIC dng_write dng JPEG::JPEG Qt5::Core
  PRIVATE GTest::gtest PkgConfig::LibRaw PkgConfig::LibTIFF)
