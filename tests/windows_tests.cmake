# The tests of the Windows build, run under Wine by scripts/test-windows.sh
# (one process per case, as ctest does on Linux): the unit tests, the game
# client tests (the system's real tasklist and taskkill) and the file
# synchronisation tests that need no window. Every static link here is
# heavy, so the widget tests stay with the Linux build.

# ICU's converters are not in the Windows build; that file checks our code
# page table against them on Linux.
file(GLOB _unit_sources CONFIGURE_DEPENDS unit/*.cpp unit/*.h)
list(FILTER _unit_sources EXCLUDE REGEX "/(windows1254_test|.*_icu_test)\\.cpp$")
add_executable(unit_tests ${_unit_sources})

add_executable(sync_tests
  integration/update_files_test.cpp
  integration/sync_faults_test.cpp
  integration/sync_trust_test.cpp
  integration/sync_cli_test.cpp)
add_dependencies(sync_tests brambleway-cli)

file(GLOB _game_sources CONFIGURE_DEPENDS game/*.cpp game/*.h)
add_executable(game_tests ${_game_sources})

foreach(kind unit sync game)
  target_link_libraries(${kind}_tests PRIVATE bw_test_support)
  add_dependencies(${kind}_tests quill)
endforeach()
# Qt's window system interface sends a close request as the title bar does.
target_link_libraries(game_tests PRIVATE Qt6::GuiPrivate)

# The product as a player gets it (installer, self-update, uninstaller) and
# the version resources of the programs; Windows only.
file(GLOB _windows_sources CONFIGURE_DEPENDS windows/*.cpp windows/*.h)
add_executable(install_tests ${_windows_sources})
target_link_libraries(install_tests PRIVATE bw_test_support version ole32 uuid shell32)
add_dependencies(install_tests launcher brambleway-cli quill)
