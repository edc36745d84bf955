# The writing side of the DNG layer: stage 3, rendering, previews and the DNG writer.
if(TARGET dng)
  add_library(dng_write STATIC
    ${CMAKE_CURRENT_LIST_DIR}/stage3.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_color.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview.cpp
    ${CMAKE_CURRENT_LIST_DIR}/write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/finish.cpp
    ${CMAKE_CURRENT_LIST_DIR}/write_tiff.cpp
    ${CMAKE_CURRENT_LIST_DIR}/write_mosaic.cpp)
  target_include_directories(dng_write PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(dng_write PUBLIC dng dng_codec PRIVATE Qt5::Core OpenCV::imgproc)
endif()
