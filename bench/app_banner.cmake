# banner_feed_bench: a long banner feed against a local server: peak threads, time and pictures.
if(TARGET quorvel_banner)
  add_executable(banner_feed_bench ${CMAKE_CURRENT_LIST_DIR}/banner_feed_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/banner_testserver.h)
  set_target_properties(banner_feed_bench PROPERTIES AUTOMOC ON)
  target_include_directories(banner_feed_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)
  target_link_libraries(banner_feed_bench PRIVATE quorvel_banner)
endif()

# banner_picture_bench: what a banner picture costs the window's thread: a JPEG of many scans,
# paints of a carousel of one picture, and a carousel of two arithmetic-coded JPEGs over time.
if(TARGET quorvel_banner)
  add_executable(banner_picture_bench ${CMAKE_CURRENT_LIST_DIR}/banner_picture_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/banner_jpeg.h)
  target_include_directories(banner_picture_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)
  target_link_libraries(banner_picture_bench PRIVATE quorvel_banner JPEG::JPEG)
endif()
