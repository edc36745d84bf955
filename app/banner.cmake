# The progress page's banners: the carousel, the picture downloads and the banner feed.
# Included by app/CMakeLists.txt; the tests include it themselves when the window is not
# built, hence the guard and the absolute paths.
if(NOT TARGET quorvel_banner)
  include(${CMAKE_CURRENT_LIST_DIR}/../net/CMakeLists.txt)
  set(_banner_art_dir "${CMAKE_CURRENT_BINARY_DIR}/banner_pictures")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/banners/banners.qrc "${_banner_art_dir}/banners.qrc" COPYONLY)
  quorvel_drawn_resources(banners DRAWER ${CMAKE_CURRENT_LIST_DIR}/resources/banners/draw_banners.cpp
    DIR "${_banner_art_dir}" QRC "${_banner_art_dir}/banners.qrc" OUT _banner_qrc_cpp
    PICTURES Zephon_default_cn_1.png Zephon_default_cn_2.png Zephon_default_cn_3.png
             Zephon_default_en_1.png Zephon_default_en_2.png Zephon_default_en_3.png
             dot_nor.png dot_pre.png)

  add_library(quorvel_banner STATIC
    ${CMAKE_CURRENT_LIST_DIR}/bannerfeed.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bannerfeed.h
    ${CMAKE_CURRENT_LIST_DIR}/carouselimagewindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/carouselimagewindow.h
    ${CMAKE_CURRENT_LIST_DIR}/downloadhelper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/downloadhelper.h
    "${_banner_qrc_cpp}")
  set_target_properties(quorvel_banner PROPERTIES AUTOMOC ON)
  target_include_directories(quorvel_banner PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(quorvel_banner PUBLIC quorvel_net Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network)
endif()
