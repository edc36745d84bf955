# dng_opcode_bench: cost of each opcode kind on a 24 Mpx mosaic, in passes over the image.
if(TARGET dng)
  add_executable(dng_opcode_bench ${CMAKE_CURRENT_LIST_DIR}/dng_opcode_bench.cpp)
  target_link_libraries(dng_opcode_bench PRIVATE dng_fixture dng Qt5::Core)
endif()
