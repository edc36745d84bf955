# dng_read_bench: read time of real and synthetic DNGs, stage 1 and stage 2 apart.
if(TARGET dng)
  add_executable(dng_read_bench ${CMAKE_CURRENT_LIST_DIR}/dng_read_bench.cpp)
  target_link_libraries(dng_read_bench PRIVATE dng_fixture dng Qt5::Core)
  target_compile_definitions(dng_read_bench PRIVATE QUORVEL_TEST_DATA_DIR="${QUORVEL_TEST_DATA_DIR}")
endif()
