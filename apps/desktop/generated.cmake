# Sources generated at build time, each compiled into its module's library (qb_module_sources).
include("${CMAKE_SOURCE_DIR}/cmake/notices-archive.cmake")
