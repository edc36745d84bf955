# Fuzzing of the DNG reader (parse, stage-1 read, stage-2 build) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer. It needs clang-14 and libclang-rt-14-dev.
#
# ctest runs it for a bounded time as the test dng_read_fuzz (60 s by default, set
# QUORVEL_FUZZ_SECONDS). To fuzz for longer by hand, after a build:
#   ctest -R dng_read_fuzz            # builds build/dng_read_fuzz/ and writes the seeds
#   build/dng_read_fuzz/bin/dng_read_fuzz -max_total_time=3600 -max_len=65536 \
#       -artifact_prefix=build/dng_read_fuzz/artifacts/ build/dng_read_fuzz/corpus
# Crashing inputs are written as crash-* files there; replay one with
#   build/dng_read_fuzz/bin/dng_read_fuzz build/dng_read_fuzz/artifacts/crash-<hash>
set(QUORVEL_FUZZ_SECONDS 60 CACHE STRING "How long ctest fuzzes the DNG reader")
# The longest input the fuzzer makes; the seed writer fails when a seed is longer, since the
# fuzzer would cut it (and the XMP packet near its end) off.
set(QUORVEL_FUZZ_MAX_LEN 65536)
find_program(QUORVEL_FUZZ_CLANG NAMES clang++-14 clang++)

add_executable(dng_read_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/read_fuzz_seeds.cpp)
target_include_directories(dng_read_fuzz_seeds PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(dng_read_fuzz_seeds PRIVATE dng_fixture dng Qt5::Core)

if(QUORVEL_FUZZ_CLANG AND TARGET dng)
  # The fuzzer is its own small project: every source instrumented, compiled by clang.
  get_property(_dng_sources GLOBAL PROPERTY QUORVEL_DNG_READER_SOURCES)
  # The reader's own sources and the lossless JPEG decoder it calls.
  set(_fuzz_sources ${_dng_sources} ${CMAKE_SOURCE_DIR}/dng/codec/ljpeg.cpp ${CMAKE_CURRENT_LIST_DIR}/read_fuzz.cpp)
  set(_fuzz_dir ${CMAKE_BINARY_DIR}/dng_read_fuzz)
  file(MAKE_DIRECTORY ${_fuzz_dir}/src)
  file(WRITE ${_fuzz_dir}/src/CMakeLists.txt "
cmake_minimum_required(VERSION 3.22)
project(dng_read_fuzz CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY \${CMAKE_BINARY_DIR}/bin)
find_package(Qt5 COMPONENTS Core REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(Exempi REQUIRED IMPORTED_TARGET exempi-2.0)
add_executable(dng_read_fuzz ${_fuzz_sources})
target_include_directories(dng_read_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
set(_san -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_compile_options(dng_read_fuzz PRIVATE -g -O1 \${_san})
target_link_options(dng_read_fuzz PRIVATE \${_san})
target_link_libraries(dng_read_fuzz PRIVATE Qt5::Core PkgConfig::Exempi ZLIB::ZLIB)
")
  file(WRITE ${_fuzz_dir}/run.sh "#!/bin/sh
set -e
cmake -S ${_fuzz_dir}/src -B ${_fuzz_dir} -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=${QUORVEL_FUZZ_CLANG} > ${_fuzz_dir}/configure.log
cmake --build ${_fuzz_dir} -j 2
mkdir -p ${_fuzz_dir}/corpus ${_fuzz_dir}/artifacts
\"$1\" ${_fuzz_dir}/corpus ${QUORVEL_FUZZ_MAX_LEN}
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1
exec ${_fuzz_dir}/bin/dng_read_fuzz -max_total_time=${QUORVEL_FUZZ_SECONDS} -max_len=${QUORVEL_FUZZ_MAX_LEN} -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1 -artifact_prefix=${_fuzz_dir}/artifacts/ ${_fuzz_dir}/corpus
")
  add_test(NAME dng_read_fuzz COMMAND sh ${_fuzz_dir}/run.sh $<TARGET_FILE:dng_read_fuzz_seeds>)
  math(EXPR _fuzz_timeout "${QUORVEL_FUZZ_SECONDS} + 900")
  set_tests_properties(dng_read_fuzz PROPERTIES TIMEOUT ${_fuzz_timeout} ENVIRONMENT "${QUORVEL_TEST_ENV}")
else()
  message(STATUS "clang++ not found: the DNG reader fuzz test is left out")
endif()
