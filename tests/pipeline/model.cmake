# Scalar reference model of merge_freq, the model's own stage tests, and the bit-exact
# comparison of the compiled pipeline with the model.

add_library(pipeline_reference_model STATIC ${CMAKE_CURRENT_LIST_DIR}/reference_model.cpp)
target_include_directories(pipeline_reference_model PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# Every float operation must round on its own, in the written order: no fused multiply-adds, no
# reassociation. Public, so that tests computing expected floats get the same arithmetic.
target_compile_options(pipeline_reference_model PUBLIC -fno-fast-math -ffp-contract=off)

# Synthetic bursts, shared by the tests and bench/merge_bench.
add_library(pipeline_synthetic_burst STATIC ${CMAKE_CURRENT_LIST_DIR}/synthetic_burst.cpp)
target_include_directories(pipeline_synthetic_burst PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pipeline_synthetic_burst PUBLIC Threads::Threads)

quorvel_add_gtest(model_stages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_stages.cpp
  LIBS pipeline_reference_model pipeline_synthetic_burst)

if(TARGET quorvel_pipeline)
  quorvel_add_gtest(compare_merge_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/compare_merge.cpp
    LIBS quorvel_pipeline pipeline_reference_model pipeline_synthetic_burst)
endif()
