# Finishing a DNG file: previews, writer and rename with the render's and the converter's options.
if(TARGET dng_write)
  quorvel_add_gtest(dng_finish_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/finish_test.cpp ${CMAKE_CURRENT_LIST_DIR}/write_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/fixture_dng.cpp
    LIBS dng_write dng dng_codec PkgConfig::LibRaw PkgConfig::LibTIFF JPEG::JPEG ZLIB::ZLIB Qt5::Core)
  target_compile_definitions(dng_finish_test PRIVATE QUORVEL_HAVE_LJPEG)
endif()
