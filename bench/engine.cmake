# render_bench: one render job through the worker, with the time of each phase and the peak memory.
add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp)
target_link_libraries(render_bench PRIVATE quorvel_engine Qt5::Core Threads::Threads)

# render_bench_burst: the bursts render_bench is measured on.
add_executable(render_bench_burst ${CMAKE_CURRENT_LIST_DIR}/render_bench_burst.cpp)
target_link_libraries(render_bench_burst PRIVATE engine_test_burst dng_fixture dng dng_write Qt5::Core)
