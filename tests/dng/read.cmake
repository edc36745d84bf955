# Reading side of the DNG layer: parsing, stage 1, stage 2, metadata, checked against fixtures
# and against LibRaw, dcraw and exiftool on the real files.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
quorvel_add_gtest(dng_read_test
  SOURCES ${_dir}/read_parse_test.cpp ${_dir}/read_stage1_test.cpp ${_dir}/read_stage2_test.cpp ${_dir}/read_metadata_test.cpp
  LIBS dng_fixture dng dng_codec PkgConfig::LibRaw PkgConfig::LibTIFF ZLIB::ZLIB Qt5::Core)
