# Codecs of the DNG layer: lossless JPEG and baseline JPEG.
quorvel_add_gtest(dng_codec_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_ljpeg_test.cpp ${CMAKE_CURRENT_LIST_DIR}/codec_jpeg_test.cpp
  LIBS dng_codec JPEG::JPEG)
