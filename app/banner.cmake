# The progress page's banners: the carousel, the picture downloads and the banner feed.
# Included by app/CMakeLists.txt; the tests include it themselves when the window is not
# built, hence the guard and the absolute paths.
if(NOT TARGET quorvel_banner)
  # The built-in banner pictures and the dots are drawn at build time.
  add_executable(quorvel_banner_artwork ${CMAKE_CURRENT_LIST_DIR}/resources/banners/draw_banners.cpp)
  target_link_libraries(quorvel_banner_artwork PRIVATE Qt5::Gui)
  set_target_properties(quorvel_banner_artwork PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

  set(_banner_art_dir "${CMAKE_CURRENT_BINARY_DIR}/banner_pictures")
  set(_banner_art "")
  foreach(_pic Zephon_default_cn_1 Zephon_default_cn_2 Zephon_default_cn_3
               Zephon_default_en_1 Zephon_default_en_2 Zephon_default_en_3 dot_nor dot_pre)
    list(APPEND _banner_art "${_banner_art_dir}/${_pic}.png")
  endforeach()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/banners/banners.qrc "${_banner_art_dir}/banners.qrc" COPYONLY)
  add_custom_command(
    OUTPUT ${_banner_art}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:quorvel_banner_artwork> "${_banner_art_dir}"
    DEPENDS quorvel_banner_artwork
    COMMENT "Drawing the built-in banners"
    VERBATIM)
  get_target_property(_banner_rcc Qt5::rcc IMPORTED_LOCATION)
  set(_banner_qrc_cpp "${CMAKE_CURRENT_BINARY_DIR}/qrc_banners.cpp")
  add_custom_command(
    OUTPUT "${_banner_qrc_cpp}"
    COMMAND "${_banner_rcc}" --name banners --output "${_banner_qrc_cpp}" "${_banner_art_dir}/banners.qrc"
    DEPENDS ${_banner_art} "${_banner_art_dir}/banners.qrc"
    COMMENT "Compiling the built-in banners"
    VERBATIM)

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
  target_link_libraries(quorvel_banner PUBLIC Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Network)
endif()
