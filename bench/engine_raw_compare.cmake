# raw_compare: whether two DNGs carry the same raw mosaic, pixel for pixel, as LibRaw reads them
# (for render_bench's output before and after a change).
add_executable(raw_compare ${CMAKE_CURRENT_LIST_DIR}/raw_compare.cpp)
target_link_libraries(raw_compare PRIVATE PkgConfig::LibRaw)
