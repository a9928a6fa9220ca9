# Flags and helpers shared by every target of the trees.
find_package(Threads REQUIRED)

# The compile cache lives beside the dependency cache, outside the checkout, so that a fresh clone
# on this machine compiles only what changed. Paths under the source tree are hashed relative to
# it and the build directory is left out of the hash, so two clones share their entries. Set
# before any target exists: targets take the launcher when they are made.
get_filename_component(QB_CACHE_ROOT "${QB_DEPS_DIR}" DIRECTORY)
find_program(QB_CCACHE ccache)
option(QB_USE_CCACHE "Compile through ccache (cache under ${QB_CACHE_ROOT}/ccache)" ON)
if(QB_CCACHE AND QB_USE_CCACHE)
  # pch_defines and time_macros let precompiled headers be cached at all; the include_file_*
  # entries stop a header made moments earlier in the build (a precompiled header) from
  # disabling the cache.
  set(qb_ccache_launcher /usr/bin/env "CCACHE_DIR=${QB_CACHE_ROOT}/ccache" "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
      CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=25G
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime "${QB_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${qb_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${qb_ccache_launcher})
endif()

add_library(qb_flags INTERFACE)
target_compile_options(qb_flags INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qb_flags INTERFACE -fcoroutines)
else()
  # Clang with libstdc++: this Asio does not detect the coroutine support it has.
  target_compile_definitions(qb_flags INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
# Header-only dependencies come from the cache's include directory, which holds only them (never
# /usr/include on the mingw search path).
target_include_directories(qb_flags SYSTEM INTERFACE "${QB_DEPS_DIR}/include")
# ASIO_DISABLE_STD_ALIGNED_ALLOC: Asio decides it from macros that only some include orders have
# defined, so translation units would disagree on how coroutine frames are freed.
target_compile_definitions(qb_flags INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(qb_flags INTERFACE Threads::Threads)

if(QB_WINDOWS)
  target_compile_definitions(qb_flags INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
                                                NOMINMAX WIN32_LEAN_AND_MEAN)
  target_link_options(qb_flags INTERFACE -static -static-libgcc -static-libstdc++)
  target_link_libraries(qb_flags INTERFACE ws2_32 mswsock)
else()
  option(QB_SANITIZE "Build the native tree with AddressSanitizer and UBSan" ON)
  if(QB_SANITIZE)
    # -O1 whatever the build type: what AddressSanitizer's own documentation advises, and GCC 12
    # compiles sanitized code at -O2 several times slower (Beast's inlined templates most of all;
    # see docs/engineering.md).
    target_compile_options(qb_flags INTERFACE -O1 -fsanitize=address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=undefined)
    target_link_options(qb_flags INTERFACE -fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Clang 14's function-type check cannot be assembled in coroutines that carry coverage
      # ("Cannot represent a difference across sections"); GCC, which builds the native tree, has
      # no such check either.
      target_compile_options(qb_flags INTERFACE -fno-sanitize=function)
    endif()
  endif()
  # The fuzz tree (clang): every library carries libFuzzer's coverage, the fuzz targets its main.
  option(QB_FUZZ "Build the libFuzzer targets of apps/desktop/fuzz (clang)" OFF)
  if(QB_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "QB_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
    endif()
    target_compile_options(qb_flags INTERFACE -fsanitize=fuzzer-no-link)
  endif()
endif()

# GoogleTest from Debian's sources, compiled by whichever toolchain builds this tree.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)

# Precompiled headers: the heavy headers most units of a target include, parsed once per target
# instead of once per unit. `qb_precompile(<target> [HEADERS...])` uses the default set (the
# standard library parts, Asio, nlohmann/json, and GoogleTest for targets that link it) unless
# headers are given; a target that has its own set already is left alone, so the top CMakeLists
# can apply it to every target. A unit then sees these headers even where it does not include
# them, which costs nothing at run time; the include check of the module layers reads the
# sources, not this.
set(QB_PCH_COMMON <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <string>
                  <string_view> <thread> <unordered_map> <utility> <vector> <asio.hpp>
                  <asio/experimental/awaitable_operators.hpp> <asio/experimental/concurrent_channel.hpp>
                  <nlohmann/json.hpp>)
set(QB_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
option(QB_PRECOMPILE "Precompile the heavy headers of each target" ON)
function(qb_precompile target)
  if(NOT QB_PRECOMPILE OR NOT TARGET ${target})
    return()
  endif()
  # A target of one or two units gains nothing from it.
  get_target_property(type ${target} TYPE)
  get_target_property(existing ${target} PRECOMPILE_HEADERS)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources units)
  if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR existing OR units LESS 3)
    return()
  endif()
  if(ARGN)
    set(headers ${ARGN})
  else()
    set(headers ${QB_PCH_COMMON})
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links MATCHES "(^|;)(gtest|gtest_main|gmock|qb_test_support)(;|$)")
      list(APPEND headers ${QB_PCH_TEST})
    endif()
  endif()
  # One compiled header serves every target with the same headers and the same flags of its own:
  # a compiled header of the default set is about 265 MB, and a tree has some thirty targets. A
  # target whose inherited flags still differ gets a header the compiler cannot use, and the
  # compiler then reads the headers themselves, so sharing can cost time but never correctness.
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  get_target_property(options ${target} COMPILE_OPTIONS)
  string(SHA1 key "${headers}|${definitions}|${options}")
  get_property(host GLOBAL PROPERTY QB_PCH_HOST_${key})
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    set_property(GLOBAL PROPERTY QB_PCH_HOST_${key} ${target})
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

# Every target made so far in `dir` and below (for applying qb_precompile to a whole folder).
function(qb_targets_below out dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qb_targets_below(more "${sub}")
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
