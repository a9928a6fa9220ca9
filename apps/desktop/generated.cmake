# Sources generated at build time, each compiled into its module's library (qb_module_sources).
include("${CMAKE_SOURCE_DIR}/cmake/notices-archive.cmake")
# The full Unicode upper-case table of the files module, from Debian's unicode-data.
set(qb_unicode_data "/usr/share/unicode/UnicodeData.txt")
set(qb_special_casing "/usr/share/unicode/SpecialCasing.txt")
foreach(file IN ITEMS "${qb_unicode_data}" "${qb_special_casing}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: install Debian's unicode-data (scripts/setup.sh does)")
  endif()
endforeach()
find_program(QB_PYTHON3 python3 HINTS /usr/bin REQUIRED)
set(qb_upper_case_script "${CMAKE_CURRENT_SOURCE_DIR}/tools/make_upper_case_table.py")
set(qb_upper_case_cpp "${CMAKE_CURRENT_BINARY_DIR}/upper_case_table.cpp")
add_custom_command(
  OUTPUT "${qb_upper_case_cpp}"
  COMMAND "${QB_PYTHON3}" "${qb_upper_case_script}" --unicode-data "${qb_unicode_data}"
          --special-casing "${qb_special_casing}" --output "${qb_upper_case_cpp}"
  DEPENDS "${qb_upper_case_script}" "${qb_unicode_data}" "${qb_special_casing}"
  COMMENT "Generating the Unicode upper-case table"
  VERBATIM)
qb_module_sources(files "${qb_upper_case_cpp}")
