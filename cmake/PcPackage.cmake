# Helpers that keep each package self-describing: a package directory holds its sources and one
# CMakeLists.txt calling pc_package(); a test directory calls pc_test(). Nothing central lists them.

# Adds every directory below ROOT that holds a CMakeLists.txt, sorted. Nested package directories are
# found the same way, so no CMakeLists.txt ever calls add_subdirectory itself.
# BINARY_SUFFIX: appended to each directory's build directory, so that a program can be placed
# where its source directory's build directory would otherwise be (build/examples/sample_host).
function(pc_add_all_subdirectories root)
  cmake_parse_arguments(P "" "BINARY_SUFFIX" "" ${ARGN})
  file(GLOB_RECURSE lists LIST_DIRECTORIES false RELATIVE ${root} CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  list(SORT lists)
  file(RELATIVE_PATH rel_root ${PROJECT_SOURCE_DIR} ${root})
  foreach(f IN LISTS lists)
    get_filename_component(dir ${f} DIRECTORY)
    if(P_BINARY_SUFFIX)
      add_subdirectory(${root}/${dir} ${PROJECT_BINARY_DIR}/${rel_root}/${dir}${P_BINARY_SUFFIX})
    else()
      add_subdirectory(${root}/${dir})
    endif()
  endforeach()
endfunction()

# pc_package(<name> [EXPORTS] [ALONE] [DEPS <targets>...] [SOURCES <extra>...])
# The .cpp files of the current directory (not recursive) as one package. EXPORTS marks a package
# holding exported C entry points or a load-time static (the library's wiring, its own exports): it
# is linked whole into the shared library. The packages of the host calls install nothing at load
# (the wiring installs them), so they compile with their area like any other.
#
# The packages of one area under src/ (src/export/api_impl, src/pkg, src/compat, ...) are compiled
# together into one static library, pc_area_<area>, in units of several packages (see
# pc_finish_packages): every unit costs a few seconds of fixed work, and most packages are small.
# <name> is then an interface target that stands for the area library, so DEPS lists stay as they
# are. ALONE keeps a package a static library of its own, for packages that set more on their target
# (definitions, dependencies of their own build) after this call; -DPC_SRC_MERGE=OFF does so for all.
function(pc_package name)
  cmake_parse_arguments(P "EXPORTS;ALONE" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/src/" under_src)
  set(uses_json FALSE)
  if(TARGET pc_src_pch AND under_src EQUAL 0)
    file(GLOB own CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(f IN LISTS own)
      file(STRINGS ${f} hit REGEX "nlohmann" LIMIT_COUNT 1)
      if(hit)
        set(uses_json TRUE)
        break()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL APPEND PROPERTY PC_PACKAGES ${name})
  if(P_EXPORTS)
    set_property(GLOBAL APPEND PROPERTY PC_EXPORT_PACKAGES ${name})
  endif()

  # Export packages stay alone too: the shared library links them whole, and an area library linked
  # whole would bring code the library does not otherwise hold; and their load-time statics must not
  # ride into a program that links only a neighbour of theirs.
  if(PC_SRC_MERGE AND under_src EQUAL 0 AND NOT P_ALONE AND NOT P_EXPORTS)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" ";" parts "${rel}")
    list(GET parts 0 area)
    list(LENGTH parts depth)
    # The export tree holds several layers of its own; each is an area.
    if(area STREQUAL "export" AND depth GREATER 1)
      list(GET parts 1 second)
      set(area "export_${second}")
    endif()
    set(lib pc_area_${area})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${lib})
    set_target_properties(${name} PROPERTIES PC_AREA_LIBRARY ${lib})
    get_property(known GLOBAL PROPERTY PC_SRC_AREAS)
    if(NOT lib IN_LIST known)
      set_property(GLOBAL APPEND PROPERTY PC_SRC_AREAS ${lib})
    endif()
    set_property(GLOBAL APPEND PROPERTY PC_AREA_${lib}_PACKAGES ${name})
    set_property(GLOBAL APPEND PROPERTY PC_AREA_${lib}_DEPS ${P_DEPS})
    set_property(GLOBAL PROPERTY PC_AREA_${lib}_SRCS_${name} ${srcs} ${P_SOURCES})
    if(uses_json)
      set_property(GLOBAL PROPERTY PC_AREA_${lib}_JSON TRUE)
    endif()
    return()
  endif()

  if(NOT srcs AND NOT P_SOURCES)
    # A package of headers only still links as a library.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(CONFIGURE OUTPUT ${srcs} CONTENT "// ${name} has no sources of its own.\n")
  endif()
  add_library(${name} STATIC ${srcs} ${P_SOURCES})
  target_link_libraries(${name} PUBLIC pc_options ${P_DEPS})
  # Packages of the product that use the JSON library reuse the shared precompiled header (built
  # with their flags): loading it costs a package that does not about two seconds, more than parsing
  # its own few headers. Test helpers below tests/ are compiled without optimisation and so cannot.
  if(uses_json)
    foreach(src IN LISTS srcs P_SOURCES)
      # C sources (compiled alone, outside the C++ unity unit) take no C++ header.
      if(src MATCHES "\\.c$")
        set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    target_precompile_headers(${name} REUSE_FROM pc_src_pch)
  endif()
endfunction()

# pc_finish_packages(): makes the area libraries of the merged packages (see pc_package). Packages
# are taken in order and put into one unit until it holds about PC_SRC_UNIT_BYTES of source, so
# file-local names (anonymous namespaces, static functions, macros) must be unique across the
# packages of an area. Called in the top directory, where the source properties below apply.
# Each unit instantiates the JSON library's, GoogleTest's and the standard library's templates that
# it uses again, so two units of 60 kB cost about a third more than one of 120 kB.
set(PC_SRC_UNIT_BYTES 120000 CACHE STRING "Source bytes per unity unit of an area's merged packages")
function(pc_finish_packages)
  get_property(areas GLOBAL PROPERTY PC_SRC_AREAS)
  foreach(lib IN LISTS areas)
    get_property(names GLOBAL PROPERTY PC_AREA_${lib}_PACKAGES)
    get_property(deps GLOBAL PROPERTY PC_AREA_${lib}_DEPS)
    get_property(uses_json GLOBAL PROPERTY PC_AREA_${lib}_JSON)
    list(REMOVE_DUPLICATES deps)
    # The area's own packages stand for the library itself.
    list(REMOVE_ITEM deps ${names})
    set(all_srcs)
    set(unit 0)
    set(bytes 0)
    foreach(name IN LISTS names)
      get_property(srcs GLOBAL PROPERTY PC_AREA_${lib}_SRCS_${name})
      if(NOT srcs)
        continue()
      endif()
      set(pkg_bytes 0)
      foreach(src IN LISTS srcs)
        if(EXISTS ${src})
          file(SIZE ${src} size)
          math(EXPR pkg_bytes "${pkg_bytes} + ${size}")
        endif()
      endforeach()
      if(bytes GREATER 0 AND bytes GREATER_EQUAL PC_SRC_UNIT_BYTES)
        math(EXPR unit "${unit} + 1")
        set(bytes 0)
      endif()
      math(EXPR bytes "${bytes} + ${pkg_bytes}")
      foreach(src IN LISTS srcs)
        if(src MATCHES "\\.c$")
          # C sources are compiled alone, outside the C++ unity units, without the C++ header.
          set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
        else()
          set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${lib}_${unit})
        endif()
      endforeach()
      list(APPEND all_srcs ${srcs})
    endforeach()
    if(NOT all_srcs)
      set(all_srcs ${CMAKE_BINARY_DIR}/${lib}_empty.cpp)
      file(CONFIGURE OUTPUT ${all_srcs} CONTENT "// ${lib} has no sources of its own.\n")
    endif()
    add_library(${lib} STATIC ${all_srcs})
    target_link_libraries(${lib} PUBLIC pc_options ${deps})
    set_target_properties(${lib} PROPERTIES UNITY_BUILD_MODE GROUP)
    if(uses_json)
      target_precompile_headers(${lib} REUSE_FROM pc_src_pch)
    endif()
  endforeach()
endfunction()

# Host-boundary tests (label "abi") run with the AddressSanitizer runtime: its allocator then checks
# that every text crossing the boundary is released once, with the matching free, without a second,
# instrumented build of the library. A PC_ASAN build links the runtime itself.
# Their programs link the runtime (nothing of theirs is instrumented) rather than have it preloaded:
# a preloaded runtime starts on the first allocation, and when that allocation comes from another
# library's constructor holding the C library's locale lock (p11-kit's newlocale), its start-up
# takes that lock again and leaves it unbalanced, so the program hangs at exit in p11-kit's
# freelocale. Linked in, the runtime starts before any constructor runs.
if(PC_BUILD_TESTS AND NOT PC_ASAN)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE pc_asan_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(pc_asan_lib "${pc_asan_lib}" REALPATH)
  if(EXISTS "${pc_asan_lib}" AND pc_asan_lib MATCHES "\\.so")
    set(PC_ASAN_RUNTIME ${pc_asan_lib})
  endif()
endif()

# pc_test(<name> [ALONE] [DEPS <targets>...] [NEEDS <targets>...] [SOURCES <extra>...]
#         [DEFINITIONS <NAME=value>...] [INCLUDES <dirs>...]
#         [LABELS <label>] [RESOURCE_LOCK <lock>] [TIMEOUT <seconds>])
# The GoogleTest tests of the .cpp files of the current directory. RESOURCE_LOCK names a resource its
# tests hold alone while they run, e.g. "node_search_port" for the fixed port of the development
# node search. TIMEOUT (seconds, default 300) is for the few tests that run many child processes and
# need longer on a 2-core machine. NEEDS names targets that must be built before the tests run (the
# shared library a test loads). DEFINITIONS and INCLUDES are compile definitions and include
# directories of the test program (in a merged program, of all its units: the names must not clash).
#
# The tests of one area (tests/pkg, tests/compat, tests/export/api_impl, ...) with the same label,
# lock and time-out go into one program, tests_<area>[...], compiled in units of several directories
# (see pc_finish_tests): a test program costs a link and every unit a few seconds of fixed work, and
# ctest runs each test in a process of its own either way. ALONE keeps a directory in a program of its
# own, test_<name>, for directories that must be apart: link options or whole packages set on the
# program after this call, sources compiled differently, a load-time installer other tests must not
# see.
function(pc_test name)
  cmake_parse_arguments(P "ALONE" "RESOURCE_LOCK;TIMEOUT" "DEPS;NEEDS;SOURCES;LABELS;DEFINITIONS;INCLUDES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs AND NOT P_SOURCES)
    return()  # a test directory still being written
  endif()
  foreach(src IN LISTS P_SOURCES)
    if(NOT IS_ABSOLUTE "${src}")
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    list(APPEND srcs ${src})
  endforeach()
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 300)
  endif()
  if(PC_TEST_MERGE AND NOT P_ALONE)
    # The area: the first folder below tests/, the first two for tests/export/api_impl.
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" ";" parts "${rel}")
    list(GET parts 0 area)
    list(LENGTH parts n)
    if(area STREQUAL "export" AND n GREATER 1)
      list(GET parts 1 second)
      if(second STREQUAL "api_impl")
        set(area export_api_impl)
      endif()
    endif()
    set(group tests_${area})
    foreach(label IN LISTS P_LABELS)
      string(APPEND group _${label})
    endforeach()
    if(P_RESOURCE_LOCK)
      string(APPEND group _${P_RESOURCE_LOCK})
    endif()
    if(NOT P_TIMEOUT EQUAL 300)
      string(APPEND group _t${P_TIMEOUT})
    endif()
    get_property(groups GLOBAL PROPERTY PC_TEST_GROUPS)
    if(NOT group IN_LIST groups)
      set_property(GLOBAL APPEND PROPERTY PC_TEST_GROUPS ${group})
      set_property(GLOBAL PROPERTY PC_TEST_${group}_LABELS "${P_LABELS}")
      set_property(GLOBAL PROPERTY PC_TEST_${group}_LOCK "${P_RESOURCE_LOCK}")
      set_property(GLOBAL PROPERTY PC_TEST_${group}_TIMEOUT "${P_TIMEOUT}")
    endif()
    set_property(GLOBAL APPEND PROPERTY PC_TEST_${group}_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL PROPERTY PC_TEST_${group}_DIR_${name} "${srcs}")
    set_property(GLOBAL APPEND PROPERTY PC_TEST_${group}_NAMES ${name})
    set_property(GLOBAL APPEND PROPERTY PC_TEST_${group}_DEPS ${P_DEPS})
    set_property(GLOBAL APPEND PROPERTY PC_TEST_${group}_NEEDS ${P_NEEDS})
    set_property(GLOBAL APPEND PROPERTY PC_TEST_${group}_DEFINITIONS ${P_DEFINITIONS})
    set_property(GLOBAL APPEND PROPERTY PC_TEST_${group}_INCLUDES ${P_INCLUDES})
    return()
  endif()
  pc_test_program(test_${name} SOURCES ${srcs} DEPS ${P_DEPS} NEEDS ${P_NEEDS} LABELS ${P_LABELS}
                  DEFINITIONS ${P_DEFINITIONS} INCLUDES ${P_INCLUDES}
                  RESOURCE_LOCK "${P_RESOURCE_LOCK}" TIMEOUT ${P_TIMEOUT})
endfunction()

# pc_test_program(<target> SOURCES ... [DEPS ...] [NEEDS ...] [LABELS ...] [DEFINITIONS ...]
#                 [INCLUDES ...] [RESOURCE_LOCK l] TIMEOUT s)
function(pc_test_program target)
  cmake_parse_arguments(P "" "RESOURCE_LOCK;TIMEOUT" "DEPS;NEEDS;SOURCES;LABELS;DEFINITIONS;INCLUDES" ${ARGN})
  add_executable(${target} ${P_SOURCES})
  target_link_libraries(${target} PRIVATE pc_options ${P_DEPS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE ${P_DEFINITIONS})
  target_include_directories(${target} PRIVATE ${P_INCLUDES})
  if(P_NEEDS)
    add_dependencies(${target} ${P_NEEDS})
  endif()
  if(TARGET pc_test_pch)
    # Libraries found through pkg-config (GLib, ICU) compile their users with -pthread; every test
    # does, so that one precompiled header fits all.
    target_compile_options(${target} PRIVATE -pthread)
    foreach(src IN LISTS P_SOURCES)
      # C sources (compiled alone, outside the C++ unity unit) take no C++ header.
      if(src MATCHES "\\.c$")
        set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    target_precompile_headers(${target} REUSE_FROM pc_test_pch)
  endif()
  # Every test gets its time-out. LABELS is passed only with a label: an empty value would make the
  # next word ("TIMEOUT") a label. One label per directory: the discovered tests' properties are
  # written as plain words, so a second label would read as a property name.
  set(props TIMEOUT ${P_TIMEOUT})
  if(P_LABELS)
    list(APPEND props LABELS "${P_LABELS}")
  endif()
  if(P_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${P_RESOURCE_LOCK}")
  endif()
  if("abi" IN_LIST P_LABELS AND PC_ASAN_RUNTIME)
    target_link_options(${target} PRIVATE -fsanitize=address)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  # One target builds every test of a label, e.g. `abi_tests` for the host-boundary tests.
  foreach(label IN LISTS P_LABELS)
    if(NOT TARGET ${label}_tests)
      add_custom_target(${label}_tests)
    endif()
    add_dependencies(${label}_tests ${target})
  endforeach()
endfunction()

# pc_finish_tests(): makes the programs of the merged test directories (see pc_test). Directories
# are taken in order and put into one unit until it holds about PC_TEST_UNIT_BYTES of source, so
# file-local names (anonymous namespaces, static functions, fixtures) must be unique across the
# directories of an area. Test units are larger than the sources' (see PC_SRC_UNIT_BYTES): at -O0 a
# test unit's time goes mostly to the GoogleMock, JSON and standard templates every unit instantiates
# again, so two 120 kB units cost about a sixth more than one of 240 kB.
set(PC_TEST_UNIT_BYTES 240000 CACHE STRING "Source bytes of test code per unity unit of merged tests")
function(pc_finish_tests)
  get_property(groups GLOBAL PROPERTY PC_TEST_GROUPS)
  foreach(group IN LISTS groups)
    get_property(names GLOBAL PROPERTY PC_TEST_${group}_NAMES)
    get_property(deps GLOBAL PROPERTY PC_TEST_${group}_DEPS)
    get_property(needs GLOBAL PROPERTY PC_TEST_${group}_NEEDS)
    get_property(labels GLOBAL PROPERTY PC_TEST_${group}_LABELS)
    get_property(lock GLOBAL PROPERTY PC_TEST_${group}_LOCK)
    get_property(timeout GLOBAL PROPERTY PC_TEST_${group}_TIMEOUT)
    get_property(definitions GLOBAL PROPERTY PC_TEST_${group}_DEFINITIONS)
    get_property(includes GLOBAL PROPERTY PC_TEST_${group}_INCLUDES)
    list(REMOVE_DUPLICATES deps)
    list(REMOVE_DUPLICATES needs)
    set(all_srcs)
    set(unit 0)
    set(bytes 0)
    foreach(name IN LISTS names)
      get_property(srcs GLOBAL PROPERTY PC_TEST_${group}_DIR_${name})
      set(dir_bytes 0)
      foreach(src IN LISTS srcs)
        file(SIZE ${src} size)
        math(EXPR dir_bytes "${dir_bytes} + ${size}")
      endforeach()
      if(bytes GREATER 0 AND bytes GREATER_EQUAL PC_TEST_UNIT_BYTES)
        math(EXPR unit "${unit} + 1")
        set(bytes 0)
      endif()
      math(EXPR bytes "${bytes} + ${dir_bytes}")
      set_source_files_properties(${srcs} PROPERTIES UNITY_GROUP ${group}_${unit})
      list(APPEND all_srcs ${srcs})
    endforeach()
    pc_test_program(${group} SOURCES ${all_srcs} DEPS ${deps} NEEDS ${needs} LABELS ${labels}
                    DEFINITIONS ${definitions} INCLUDES ${includes}
                    RESOURCE_LOCK "${lock}" TIMEOUT ${timeout})
    set_target_properties(${group} PROPERTIES UNITY_BUILD_MODE GROUP
                          RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  endforeach()
endfunction()

# pc_bench(<name> [DEPS <targets>...])
function(pc_bench name)
  cmake_parse_arguments(P "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs AND NOT P_SOURCES)
    return()
  endif()
  add_executable(bench_${name} ${srcs} ${P_SOURCES})
  # bench/common: the floor report every benchmark prints.
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE pc_options ${P_DEPS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  if(PC_BENCH_UNOPTIMISED AND TARGET pc_test_pch)
    # Compiled like the test code, a benchmark reuses the test programs' precompiled header (the
    # outside headers it parses otherwise are a fifth of its compile); it takes the two flags that
    # header was made with, or the compiler would refuse it.
    target_compile_options(bench_${name} PRIVATE -pthread)
    target_compile_definitions(bench_${name} PRIVATE GTEST_HAS_PTHREAD=1)
    target_precompile_headers(bench_${name} REUSE_FROM pc_test_pch)
  endif()
endfunction()

# pc_link_whole(<target> <package>...)
# Links packages whole into a shared library (their static initialisers and entry points stay)
# while still letting them reach the link plainly through other packages' dependencies.
function(pc_link_whole target)
  set(done)
  foreach(pkg IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE ${pkg})
    # A merged package is linked whole as its area library (once per target).
    set(archive ${pkg})
    get_target_property(area ${pkg} PC_AREA_LIBRARY)
    if(area)
      set(archive ${area})
    endif()
    if(archive IN_LIST done)
      continue()
    endif()
    list(APPEND done ${archive})
    target_link_options(${target} PRIVATE "SHELL:-Wl,--whole-archive $<TARGET_FILE:${archive}> -Wl,--no-whole-archive")
  endforeach()
endfunction()
