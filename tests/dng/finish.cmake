# Finishing a DNG file: previews, writer and rename with the render's and the converter's options.
if(TARGET dng_write)
  quorvel_add_gtest(dng_finish_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/finish_test.cpp
    LIBS dng_write_support dng_fixture dng_write dng dng_codec Qt5::Core)
endif()
