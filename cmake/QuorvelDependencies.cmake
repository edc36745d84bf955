# Every third-party library of the project, found once for all subsystems.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(Halide 14 REQUIRED)

find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Test LinguistTools DBus)

# Debian's OpenCV core/imgproc packages ship no CMake config: small imported targets.
find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(mod core imgproc)
  find_library(OpenCV_${mod}_LIBRARY opencv_${mod} REQUIRED)
  add_library(OpenCV::${mod} UNKNOWN IMPORTED)
  set_target_properties(OpenCV::${mod} PROPERTIES
    IMPORTED_LOCATION "${OpenCV_${mod}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIR}")
endforeach()
set_property(TARGET OpenCV::imgproc APPEND PROPERTY INTERFACE_LINK_LIBRARIES OpenCV::core)

pkg_check_modules(LibRaw REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(Exempi REQUIRED IMPORTED_TARGET exempi-2.0)
pkg_check_modules(LibTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(Curl REQUIRED IMPORTED_TARGET libcurl)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)

find_package(GTest REQUIRED)
include(GoogleTest)

include(QuorvelDrawnResources)
