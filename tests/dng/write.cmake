# Writing side of the DNG layer: stage 3, rendering, previews and the writer, checked with
# exiftool, LibRaw, dcraw, libjpeg and our own reader.
if(TARGET dng_write)
  set(_wdir ${CMAKE_CURRENT_LIST_DIR})
  quorvel_add_gtest(dng_write_tests
    SOURCES ${_wdir}/write_dng_test.cpp ${_wdir}/write_render_test.cpp ${_wdir}/write_tiff_test.cpp
      ${_wdir}/read_values_test.cpp
    LIBS dng_write_support dng_fixture dng_write dng dng_codec PkgConfig::LibRaw PkgConfig::LibTIFF JPEG::JPEG ZLIB::ZLIB Qt5::Core)
endif()
