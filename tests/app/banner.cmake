# Banner carousel, picture downloads and banner feed. The library is built here too when
# the window is not part of the build.
if(NOT TARGET quorvel_banner)
  include(${CMAKE_SOURCE_DIR}/app/banner.cmake)
endif()

foreach(_t carousel download feed)
  quorvel_add_qtest(banner_${_t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/banner_${_t}_test.cpp ${CMAKE_CURRENT_LIST_DIR}/banner_testserver.h
    LIBS quorvel_banner)
  target_include_directories(banner_${_t}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
