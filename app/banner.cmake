# The progress page's banners: the carousel, the picture downloads and the banner feed.
# Included by app/CMakeLists.txt; the tests include it themselves when the window is not
# built, hence the guard and the absolute paths.
if(NOT TARGET quorvel_banner)
  add_library(quorvel_banner STATIC
    ${CMAKE_CURRENT_LIST_DIR}/bannerfeed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bannerfeed.h
    ${CMAKE_CURRENT_LIST_DIR}/carouselimagewindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/carouselimagewindow.h
    ${CMAKE_CURRENT_LIST_DIR}/downloadhelper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/downloadhelper.h
    ${CMAKE_CURRENT_LIST_DIR}/resources/banners/banners.qrc)
  set_target_properties(quorvel_banner PROPERTIES AUTOMOC ON AUTORCC ON)
  target_include_directories(quorvel_banner PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(quorvel_banner PUBLIC Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network)
endif()
