# The WebRTC bridge (apps/desktop/rtcstack): a Go package built with
# `go build -buildmode=c-archive` in GOPATH mode against Debian's Pion sources, natively for
# the native tree and with cgo on the mingw compiler for the Windows tree. Consumers link the
# INTERFACE target qb_rtcstack (header directory, archive, system libraries).
find_program(QB_GO go PATHS /usr/lib/go/bin /usr/bin REQUIRED)

set(qb_rtcstack_dir "${CMAKE_SOURCE_DIR}/apps/desktop/rtcstack")
set(qb_rtcstack_out "${CMAKE_BINARY_DIR}/rtcstack")
set(qb_rtcstack_archive "${qb_rtcstack_out}/librtcstack.a")
file(GLOB qb_rtcstack_sources CONFIGURE_DEPENDS
     "${qb_rtcstack_dir}/*.go" "${qb_rtcstack_dir}/*.c" "${qb_rtcstack_dir}/*.h"
     "${qb_rtcstack_dir}/include/*.h")
list(FILTER qb_rtcstack_sources EXCLUDE REGEX "_test\\.go$")

# GOPATH mode: the cache's overlay (versioned import paths, a full golang.org/x/sys) comes
# before Debian's tree. Nothing of the user's Go set-up leaks in: no go.env, GOFLAGS cleared, the
# build cache lives in this build tree.
set(qb_go_env
    GO111MODULE=off
    GOENV=off
    "GOPATH=${QB_DEPS_DIR}/gopath:/usr/share/gocode"
    GOFLAGS=
    "GOCACHE=${qb_rtcstack_out}/gocache"
    CGO_ENABLED=1
    "CC=${CMAKE_C_COMPILER}")
if(QB_WINDOWS)
  list(APPEND qb_go_env GOOS=windows GOARCH=amd64)
else()
  list(APPEND qb_go_env GOOS=linux GOARCH=amd64)
endif()

add_custom_command(
  OUTPUT "${qb_rtcstack_archive}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${qb_rtcstack_out}"
  COMMAND ${CMAKE_COMMAND} -E env ${qb_go_env}
          "${QB_GO}" build -buildmode=c-archive -trimpath -o "${qb_rtcstack_archive}" .
  WORKING_DIRECTORY "${qb_rtcstack_dir}"
  DEPENDS ${qb_rtcstack_sources} "${CMAKE_SOURCE_DIR}/cmake/rtcstack.cmake"
  COMMENT "Building the WebRTC bridge (Go c-archive)"
  VERBATIM)
add_custom_target(qb_rtcstack_archive DEPENDS "${qb_rtcstack_archive}")

# In the native tree the program and its tests run under AddressSanitizer and UBSan with the Go
# runtime inside (the Go code itself is not instrumented); this was checked with the bridge's
# tests, leak check at exit included, and needs no ASAN_OPTIONS.
add_library(qb_rtcstack INTERFACE)
add_dependencies(qb_rtcstack qb_rtcstack_archive)
target_include_directories(qb_rtcstack INTERFACE "${qb_rtcstack_dir}/include")
target_link_libraries(qb_rtcstack INTERFACE "${qb_rtcstack_archive}")
if(QB_WINDOWS)
  target_link_libraries(qb_rtcstack INTERFACE ws2_32 winmm ntdll iphlpapi bcrypt userenv)
else()
  target_link_libraries(qb_rtcstack INTERFACE Threads::Threads ${CMAKE_DL_LIBS} resolv)
endif()

# The module whose row in apps/desktop/module-layers.txt names rtcstack links qb_rtcstack.
