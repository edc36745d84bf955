# The converter program, run on real camera files and on files it must refuse.
if(TARGET quorvel-dng-converter)
  set(_cdir ${CMAKE_CURRENT_LIST_DIR})
  quorvel_add_gtest(converter_tests
    SOURCES ${_cdir}/converter_test.cpp ${_cdir}/deadline_test.cpp
    LIBS dng_write_support quorvel_converter dng_write dng dng_codec PkgConfig::LibRaw PkgConfig::LibTIFF JPEG::JPEG Qt5::Core)
  add_dependencies(converter_tests quorvel-dng-converter)
endif()
