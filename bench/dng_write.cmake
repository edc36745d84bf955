# dng_write_bench: stage-3 build, preview render and the compressed DNG write of a 24-megapixel
# frame, and the single-core lossless-JPEG rate.
if(TARGET dng_write)
  add_executable(dng_write_bench ${CMAKE_CURRENT_LIST_DIR}/dng_write_bench.cpp)
  target_link_libraries(dng_write_bench PRIVATE dng_write dng dng_codec OpenCV::core)
endif()
