# Wine fixtures: each is one Xvfb display and one Wine prefix under the build tree, with a wrapper
# that runs a Windows program inside them; its setup test starts them, its cleanup test stops
# exactly what the setup started. "wine" (wrapper wine-run, the cross-compiling emulator) serves
# most tests and the end-to-end scripts. "wine_desktop" (wrapper wine-desktop-run) has a screen of
# its own for the tests that read the screen's pixels or put windows and dialogs on it, so no
# window of an end-to-end script lands in their pictures; they take turns on it (RESOURCE_LOCK).
# "wine_window" (wrapper wine-window-run) is the same for the end-to-end scripts that drive the
# main window (apps/desktop/CMakeLists.txt picks them).
function(qb_wine_fixture name state wrapper)
  set(QB_WINE_STATE "${state}")
  configure_file("${CMAKE_SOURCE_DIR}/scripts/wine-run.in" "${CMAKE_BINARY_DIR}/${wrapper}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  add_test(NAME ${name}_fixture_setup COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/wine-fixture.sh" setup "${state}")
  add_test(NAME ${name}_fixture_cleanup COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/wine-fixture.sh" cleanup "${state}")
  set_tests_properties(${name}_fixture_setup PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 180)
  set_tests_properties(${name}_fixture_cleanup PROPERTIES FIXTURES_CLEANUP ${name} TIMEOUT 60)
endfunction()

set(QB_WINE_STATE "${CMAKE_BINARY_DIR}/wine")
qb_wine_fixture(wine "${QB_WINE_STATE}" wine-run)
qb_wine_fixture(wine_desktop "${CMAKE_BINARY_DIR}/wine-desktop" wine-desktop-run)
qb_wine_fixture(wine_window "${CMAKE_BINARY_DIR}/wine-window" wine-window-run)
