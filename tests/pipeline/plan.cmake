# The execution plan of the shipped merge_freq, as its lowered statement gives it: the root
# stages in order, their loops, and where each temporary is allocated and freed.
if(TARGET merge_freq)
  quorvel_add_gtest(pipeline_plan_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/plan_test.cpp)
  add_dependencies(pipeline_plan_test merge_freq)
  target_compile_definitions(pipeline_plan_test PRIVATE
    MERGE_FREQ_PLAN_FILE="$<TARGET_PROPERTY:merge_freq,QUORVEL_PLAN_FILE>")
endif()
