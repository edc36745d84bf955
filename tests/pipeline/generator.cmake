# Tests of the compiled merge_freq: runtime checks and their texts, bounds queries, edge cases.
quorvel_add_gtest(pipeline_generator_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/generator_checks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/generator_merge.cpp
  LIBS quorvel_pipeline
  TIMEOUT 600)
