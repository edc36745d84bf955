# merge_bench: wall time, peak memory and denoising quality of merge_freq on synthetic bursts;
# merge_bench_profile: the same pipeline built with the Halide profiler, for the cost breakdown
# by stage group (started by merge_bench).
if(TARGET quorvel_pipeline AND TARGET pipeline_synthetic_burst)
  add_executable(merge_bench ${CMAKE_CURRENT_LIST_DIR}/merge_bench.cpp)
  target_link_libraries(merge_bench PRIVATE quorvel_pipeline pipeline_synthetic_burst)

  if(TARGET merge_freq.generator)
    add_halide_library(merge_freq_profile FROM merge_freq.generator
      GENERATOR merge_freq
      FUNCTION_NAME merge_freq_profile
      TARGETS x86-64-linux-avx-f16c-sse41
      # Same arithmetic flags as the shipped pipeline, so the profile times the same code.
      FEATURES profile strict_float)
    # The shipped runtime glue (its temporary pool included), so allocation costs what it costs
    # in the product.
    add_executable(merge_bench_profile ${CMAKE_CURRENT_LIST_DIR}/merge_bench.cpp
      ${CMAKE_SOURCE_DIR}/pipeline/pipeline_runtime.cpp)
    target_compile_definitions(merge_bench_profile PRIVATE MERGE_BENCH_PROFILE)
    # This build of merge_bench.cpp runs only the breakdown: the timing helpers go unused.
    target_compile_options(merge_bench_profile PRIVATE -Wno-unused-function)
    target_include_directories(merge_bench_profile PRIVATE ${CMAKE_SOURCE_DIR}/pipeline)
    target_link_libraries(merge_bench_profile PRIVATE merge_freq_profile pipeline_synthetic_burst
      Threads::Threads ${CMAKE_DL_LIBS})
    add_dependencies(merge_bench merge_bench_profile)
  endif()
endif()
