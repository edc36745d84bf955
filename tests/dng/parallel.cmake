# Work spread over the processors in the DNG layer: the split, failures, and the image copy.
quorvel_add_gtest(dng_parallel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/parallel_test.cpp LIBS dng)
