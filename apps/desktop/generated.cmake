# Sources generated at build time and compiled into qb_core.
include("${CMAKE_SOURCE_DIR}/cmake/notices-archive.cmake")
