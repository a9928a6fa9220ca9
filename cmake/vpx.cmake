# libvpx, the VP8 encoder and decoder: Debian's libvpx-dev in the native tree, the static build
# that scripts/setup.sh makes from Debian's source package in the Windows tree. Consumers link
# the INTERFACE target qb_vpx. Only API that libvpx 1.12 has may be used.
add_library(qb_vpx INTERFACE)
if(QB_WINDOWS)
  set(qb_vpx_root "${QB_DEPS_DIR}/win")
  if(NOT EXISTS "${qb_vpx_root}/lib/libvpx.a")
    message(FATAL_ERROR "No Windows libvpx in ${qb_vpx_root}; run scripts/setup.sh")
  endif()
  target_include_directories(qb_vpx SYSTEM INTERFACE "${qb_vpx_root}/include")
  target_link_libraries(qb_vpx INTERFACE "${qb_vpx_root}/lib/libvpx.a")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QB_VPX REQUIRED IMPORTED_TARGET vpx)
  target_link_libraries(qb_vpx INTERFACE PkgConfig::QB_VPX)
endif()
