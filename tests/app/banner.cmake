# Banner carousel, picture downloads and banner feed. The library is built here too when
# the window is not part of the build.
if(NOT TARGET quorvel_banner)
  include(${CMAKE_SOURCE_DIR}/app/banner.cmake)
endif()

foreach(_t carousel download feed)
  quorvel_add_qtest(banner_${_t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/banner_${_t}_test.cpp ${CMAKE_CURRENT_LIST_DIR}/banner_testserver.h
            ${CMAKE_CURRENT_LIST_DIR}/banner_jpeg.h
    LIBS quorvel_banner)
  target_include_directories(banner_${_t}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
target_link_libraries(banner_download_test PRIVATE ZLIB::ZLIB)

# The banners inside the real window.
if(TARGET quorvel_app)
  quorvel_add_qtest(banner_window_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/banner_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/banner_testserver.h
            ${CMAKE_CURRENT_LIST_DIR}/window_testenv.h
    LIBS quorvel_app Qt5::Widgets)
  target_include_directories(banner_window_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
