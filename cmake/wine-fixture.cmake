# One Xvfb display and one Wine prefix per test run, both under the build tree; the setup test
# starts them, the cleanup test stops exactly what the setup started.
set(QB_WINE_STATE "${CMAKE_BINARY_DIR}/wine")
configure_file("${CMAKE_SOURCE_DIR}/scripts/wine-run.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
add_test(NAME wine_fixture_setup COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/wine-fixture.sh" setup "${QB_WINE_STATE}")
add_test(NAME wine_fixture_cleanup COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/wine-fixture.sh" cleanup "${QB_WINE_STATE}")
set_tests_properties(wine_fixture_setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
set_tests_properties(wine_fixture_cleanup PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
