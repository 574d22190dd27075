# The fuzz targets of fuzz/ need clang with libFuzzer while everything else builds with g++, so
# they are a project of their own, configured and built here by clang++-19 as part of the normal
# build, and each is run as a test over its seeds plus a fixed number of generated inputs.
option(PC_BUILD_FUZZ "Build the fuzz targets (clang++-19 with libFuzzer) and run them briefly as tests" ON)
if(NOT PC_BUILD_FUZZ OR NOT PC_BUILD_TESTS)
  return()
endif()
find_program(PC_FUZZ_CXX NAMES clang++-19)
if(NOT PC_FUZZ_CXX)
  message(FATAL_ERROR "clang++-19 not found: run scripts/setup, or configure with -DPC_BUILD_FUZZ=OFF")
endif()

include(ExternalProject)
set(pc_fuzz_bin ${CMAKE_BINARY_DIR}/fuzz)
set(pc_fuzz_args -DCMAKE_CXX_COMPILER=${PC_FUZZ_CXX} -DPC_SOURCE_DIR=${PROJECT_SOURCE_DIR})
if(CCACHE_PROGRAM)
  list(APPEND pc_fuzz_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
endif()
ExternalProject_Add(fuzz_targets
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/fuzz
  BINARY_DIR ${pc_fuzz_bin}
  CMAKE_ARGS ${pc_fuzz_args}
  # One unity unit and its link; it runs beside the main build (nothing of it waits for the fuzz
  # targets), so it adds no wall time of its own.
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${pc_fuzz_bin} -j 2
  # The inner build tracks its own sources and headers; it is quick when nothing changed.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${pc_fuzz_bin}/fuzz_frame_decoder)

# pc_fuzz_test(<target> RUNS <n>): the seeds under fuzz/seeds/<target>, then <n> generated inputs
# from a fixed seed. New inputs go to a scratch corpus in the build tree, never to the seeds.
function(pc_fuzz_test target)
  cmake_parse_arguments(F "" "RUNS" "" ${ARGN})
  set(scratch ${pc_fuzz_bin}/corpus/${target})
  add_test(NAME ${target}
    COMMAND sh -c "rm -rf \"$0\" && mkdir -p \"$0\" && exec \"$1\" -runs=$2 -seed=1 -print_final_stats=1 \"$0\" \"$3\""
            ${scratch} ${pc_fuzz_bin}/${target} ${F_RUNS} ${PROJECT_SOURCE_DIR}/fuzz/seeds/${target})
  set_tests_properties(${target} PROPERTIES LABELS fuzz)
endfunction()

pc_fuzz_test(fuzz_frame_decoder RUNS 20000)
