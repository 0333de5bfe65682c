# The Windows build of the tests: the in-process stand-ins of tests/support and the test programs of
# launcher-core's modules, each run under Wine through CMAKE_CROSSCOMPILING_EMULATOR. Tests are listed
# at test time (DISCOVERY_MODE PRE_TEST), so that building never needs Wine.
#
# Sources that drive Linux-only peers (the stand-in programs of tools/, the X11 desktop, POSIX calls of
# their own) are left out here by name; sources under a win32/ folder are the Windows-only tests.

set(QB_WINDOWS_SUPPORT_SOURCES
  support/accounts_stand_in.cpp
  support/doh_stand_in.cpp
  support/release_fixtures.cpp
  support/release_server.cpp
  support/temp_dir.cpp
  support/texture_host.cpp)
add_library(test-support STATIC ${QB_WINDOWS_SUPPORT_SOURCES})
qb_warnings(test-support)
target_include_directories(test-support PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(test-support PUBLIC launcher-core standin-tls GTest::gtest GTest::gmock
  OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json PkgConfig::CAIRO)
target_compile_definitions(test-support PUBLIC QB_TOOLS_DIR="${CMAKE_BINARY_DIR}/tools")

# Each module's test program and the sources of it that do not build for Windows yet (see each
# entry's reason).
# Not yet here: integration, process, game_window, client_install_e2e and release_server, whose tests
# drive the stand-in programs of tools/ (Linux programs so far), X11 or POSIX children.
set(QB_WINDOWS_TEST_MODULES platform util account appearance client_install core diagnostics dns net storage
  launcher_install)
set(QB_WINDOWS_EXCLUDED_platform
  browser_opener_test.cpp   # the BROWSER convention and xdg-open of the Linux backend
  platform_test.cpp)        # POSIX modes, owners and FIFOs
set(QB_WINDOWS_EXCLUDED_util
  file_io_test.cpp)         # FIFOs and POSIX modes
set(QB_WINDOWS_EXCLUDED_account
  accounts_standin_program_test.cpp  # the accounts stand-in program of tools/
  browser_e2e_test.cpp      # headless Chromium
  browser_sign_in_test.cpp  # a BROWSER program of the Linux convention
  stored_session_test.cpp)  # POSIX modes and narrow path texts
set(QB_WINDOWS_EXCLUDED_appearance
  textures_test.cpp)        # narrow path texts as arguments
set(QB_WINDOWS_EXCLUDED_client_install
  integrity_test.cpp        # FIFOs
  remove_tree_test.cpp      # narrow path texts
  sharing_test.cpp          # links made as another user (POSIX)
  scan_test.cpp             # links made with std::filesystem (not in mingw's library)
  recipe_test.cpp           # the same
  cache_check_test.cpp      # the same
  offline_skin_test.cpp)    # paths compared as "/"-joined texts
set(QB_WINDOWS_EXCLUDED_core
  desktop_game_test.cpp     # the X11 desktop and the game stand-in program
  play_test.cpp)            # the game and release stand-in programs
set(QB_WINDOWS_EXCLUDED_diagnostics
  report_test.cpp)          # FIFOs
set(QB_WINDOWS_EXCLUDED_storage
  data_root_test.cpp        # fork and wait
  event_log_test.cpp        # fork, wait and signals
  folder_change_test.cpp    # Linux file attributes (ioctl)
  link_refusal_test.cpp     # FIFOs and POSIX owners
  settings_test.cpp)        # narrow path texts
set(QB_WINDOWS_EXCLUDED_launcher_install
  gtk_prompt_test.cpp       # the GTK shell
  install_folder_files_test.cpp  # links made with std::filesystem, POSIX modes
  install_into_folder_test.cpp   # the release stand-in programs
  manifest_test.cpp         # the release tool
  self_update_test.cpp      # the release tool and server
  registration_test.cpp     # the Linux registration record and desktop entries
  uninstall_test.cpp)       # the uninstall driver program and POSIX modes

foreach(name ${QB_WINDOWS_TEST_MODULES})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/win32/child/")
  foreach(excluded ${QB_WINDOWS_EXCLUDED_${name}})
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${name}/${excluded}")
  endforeach()
  if(NOT sources)
    continue()
  endif()
  add_executable(test_${name} ${sources})
  qb_warnings(test_${name})
  target_link_libraries(test_${name} PRIVATE test-support GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endforeach()

# The Windows-only tests of the Win32 backend and the small program they start.
add_executable(win32-test-child platform/win32/child/main.cpp)
target_link_options(win32-test-child PRIVATE -municode)
target_sources(test-support PRIVATE support/wine.cpp)
add_dependencies(test_platform win32-test-child)
