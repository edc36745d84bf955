# The XMP packet brought in line with the negative's metadata, and carried into the written DNG.
if(TARGET dng_write)
  set(_xdir ${CMAKE_CURRENT_LIST_DIR})
  # A lock fault shows as a hang: fail it soon, though a round trip of a packet at the limits
  # takes the toolkit some 20 s on a loaded machine.
  quorvel_add_gtest(dng_xmp_sync_test TIMEOUT 120
    SOURCES ${_xdir}/xmp_sync_test.cpp
    LIBS dng_write_support dng_fixture dng_write dng dng_codec PkgConfig::LibRaw PkgConfig::LibTIFF PkgConfig::Exempi JPEG::JPEG ZLIB::ZLIB Qt5::Core)
endif()
