# Tests of the compiled merge_freq: runtime checks and their texts, bounds queries, edge cases.
quorvel_add_gtest(pipeline_generator_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/generator_checks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/generator_merge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/generator_allocation.cpp
  LIBS quorvel_pipeline
  TIMEOUT 600)

# Intermediate stages through the pipeline's debug build.
quorvel_add_gtest(pipeline_generator_stage_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/generator_stages.cpp
  LIBS quorvel_pipeline merge_freq_debug
  TIMEOUT 600)
