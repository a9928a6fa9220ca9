# The open-source notices archive: the licence texts and notices of everything linked into
# quillbeam.exe, built at build time into a reproducible ZIP by scripts/make-notices-archive.py and
# compiled into qb_main as bytes (main/notices_archive.h). Both trees build it: it describes the
# Windows executable, and the native tree checks it. Included from apps/desktop/generated.cmake.

find_program(QB_PYTHON3 python3 HINTS /usr/bin REQUIRED)
find_program(QB_GO go PATHS /usr/lib/go/bin /usr/bin REQUIRED)

# libvpx is built from Debian's source package; scripts/setup.sh keeps its licence files.
set(qb_vpx_licenses "${QB_DEPS_DIR}/licenses/libvpx")
if(NOT EXISTS "${qb_vpx_licenses}/LICENSE")
  # A cache made before the set-up kept them: take them from the source tarball it left behind.
  file(GLOB qb_vpx_tarball "${QB_DEPS_DIR}/src/libvpx_*.orig.tar.gz")
  if(NOT qb_vpx_tarball)
    message(FATAL_ERROR "No libvpx licence files in ${QB_DEPS_DIR}; run scripts/setup.sh and "
                        "configure with the directory it prints")
  endif()
  set(qb_vpx_unpacked "${CMAKE_CURRENT_BINARY_DIR}/libvpx-licenses")
  file(REMOVE_RECURSE "${qb_vpx_unpacked}")
  file(ARCHIVE_EXTRACT INPUT "${qb_vpx_tarball}" DESTINATION "${qb_vpx_unpacked}"
       PATTERNS "*/LICENSE" "*/PATENTS")
  file(GLOB qb_vpx_licenses LIST_DIRECTORIES true "${qb_vpx_unpacked}/libvpx-*")
endif()

# Fixed entries: archive name = licence file.
set(qb_notice_files
  "libvpx/LICENSE=${qb_vpx_licenses}/LICENSE"
  "libvpx/PATENTS=${qb_vpx_licenses}/PATENTS"
  "libvpx/third_party/x86inc/LICENSE=${qb_vpx_licenses}/third_party/x86inc/LICENSE"
  "asio/copyright=/usr/share/doc/libasio-dev/copyright"
  "nlohmann-json/copyright=/usr/share/doc/nlohmann-json3-dev/copyright"
  # The C runtime start-up code, its libraries and winpthreads.
  "mingw-w64/copyright=/usr/share/doc/mingw-w64-x86-64-dev/copyright"
  # libgcc and libstdc++: GPL 3 with the GCC Runtime Library Exception (in the copyright file).
  "gcc-runtime/copyright=/usr/share/doc/gcc-mingw-w64-base/copyright"
  "gcc-runtime/GPL-3=/usr/share/common-licenses/GPL-3"
)
set(qb_notice_args "")
set(qb_notice_depends "")
foreach(spec IN LISTS qb_notice_files)
  string(FIND "${spec}" "=" eq)
  math(EXPR path_start "${eq} + 1")
  string(SUBSTRING "${spec}" ${path_start} -1 path)
  list(APPEND qb_notice_args --file "${spec}")
  list(APPEND qb_notice_depends "${path}")
endforeach()

# The WebRTC stack and everything it and our bridge pull in, as the Windows build sees it.
set(qb_bridge_dir "${CMAKE_SOURCE_DIR}/apps/desktop/rtcstack")
file(GLOB qb_bridge_go CONFIGURE_DEPENDS "${qb_bridge_dir}/*.go")
list(FILTER qb_bridge_go EXCLUDE REGEX "_test\\.go$")
list(APPEND qb_notice_args --go "${QB_GO}" --go-package github.com/pion/webrtc/v3)
if(qb_bridge_go)
  list(APPEND qb_notice_args --go-package "${qb_bridge_dir}" --go-own "${qb_bridge_dir}")
  list(APPEND qb_notice_depends ${qb_bridge_go})
endif()
list(APPEND qb_notice_args
  --go-env "GOPATH=${QB_DEPS_DIR}/gopath:/usr/share/gocode"
  --go-env GO111MODULE=off --go-env GOOS=windows --go-env GOARCH=amd64 --go-env CGO_ENABLED=1
  --go-env "GOCACHE=${CMAKE_CURRENT_BINARY_DIR}/notices-gocache")

set(qb_notices_zip "${CMAKE_CURRENT_BINARY_DIR}/Quillbeam-licenses.zip")
set(qb_notices_cpp "${CMAKE_CURRENT_BINARY_DIR}/notices_archive_data.cpp")
set(qb_notices_script "${CMAKE_SOURCE_DIR}/scripts/make-notices-archive.py")
add_custom_command(
  OUTPUT "${qb_notices_zip}" "${qb_notices_cpp}"
  COMMAND "${QB_PYTHON3}" "${qb_notices_script}" --output "${qb_notices_zip}" --cpp "${qb_notices_cpp}"
          --depfile "${CMAKE_CURRENT_BINARY_DIR}/notices-archive.d" ${qb_notice_args}
  DEPENDS "${qb_notices_script}" ${qb_notice_depends}
  DEPFILE "${CMAKE_CURRENT_BINARY_DIR}/notices-archive.d"
  COMMENT "Building the open-source notices archive"
  VERBATIM)
qb_module_sources(main "${qb_notices_cpp}")
# The archive's own test compares the embedded bytes with the file.
set_property(SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/tests/main/notices_archive_test.cpp" APPEND PROPERTY
             COMPILE_DEFINITIONS "QB_NOTICES_ARCHIVE_PATH=\"${qb_notices_zip}\"")

# The archive must come out the same on every run: rebuild it in a fresh process (other hash
# seeds, later clock) and compare with what the build wrote.
add_test(NAME notices_archive_reproducible
         COMMAND "${QB_PYTHON3}" "${qb_notices_script}" --check --output "${qb_notices_zip}"
                 ${qb_notice_args})
# A licence file that is not there fails the build instead of leaving a notice out.
add_test(NAME notices_archive_refuses_a_missing_file
         COMMAND "${QB_PYTHON3}" "${qb_notices_script}"
                 --output "${CMAKE_CURRENT_BINARY_DIR}/notices-missing-test.zip"
                 --file "asio/copyright=/usr/share/doc/libasio-dev/copyright"
                 --file "absent/LICENSE=${CMAKE_CURRENT_BINARY_DIR}/no-such-licence-file")
set_tests_properties(notices_archive_refuses_a_missing_file PROPERTIES
  PASS_REGULAR_EXPRESSION "^make-notices-archive: cannot read licence file [^\n]*no-such-licence-file")
