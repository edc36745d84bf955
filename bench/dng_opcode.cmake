# dng_opcode_bench: cost of each opcode kind on a 24 Mpx mosaic, in passes over the image.
if(TARGET dng)
  add_executable(dng_opcode_bench ${CMAKE_CURRENT_LIST_DIR}/dng_opcode_bench.cpp ${CMAKE_SOURCE_DIR}/tests/dng/fixture_dng.cpp)
  target_include_directories(dng_opcode_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/dng)
  target_link_libraries(dng_opcode_bench PRIVATE dng dng_codec Qt5::Core ZLIB::ZLIB)
endif()
