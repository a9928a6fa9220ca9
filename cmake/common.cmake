# Flags and helpers shared by every target of both trees.
find_package(Threads REQUIRED)

add_library(qb_flags INTERFACE)
target_compile_options(qb_flags INTERFACE -Wall -Wextra -Wno-unused-parameter -fcoroutines)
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
    target_compile_options(qb_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=undefined)
    target_link_options(qb_flags INTERFACE -fsanitize=address,undefined)
  endif()
endif()

# GoogleTest from Debian's sources, compiled by whichever toolchain builds this tree.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)
