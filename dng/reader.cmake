# The DNG layer's reading side: parsing, validation, metadata, stage-1 and stage-2 images,
# opcodes, digests and the XMP set-up.
set(_dng_reader_sources
  ${CMAKE_CURRENT_LIST_DIR}/date_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exception.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mat3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/negative.cpp
  ${CMAKE_CURRENT_LIST_DIR}/noise_profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opcodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/raw_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tiff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xmp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xmp_bounds.cpp)
add_library(dng STATIC ${_dng_reader_sources})
# The reader's own sources, for the fuzz build (tests/dng/read_fuzz.cmake).
set_property(GLOBAL PROPERTY QUORVEL_DNG_READER_SOURCES ${_dng_reader_sources})
target_include_directories(dng PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(dng PUBLIC Qt5::Core PRIVATE PkgConfig::Exempi ZLIB::ZLIB dng_codec)
