# The Wine prefix of the Windows tests, made anew once per test run inside the build directory.
#   cmake -DWINE=<wine64 loader> -DWINESERVER=<wineserver> -DPREFIX=<dir> -DMODE=setup|cleanup -P wine_prefix.cmake
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
if(MODE STREQUAL "cleanup")
  # Stop the prefix's wineserver instead of leaving it to time out.
  execute_process(COMMAND "${WINESERVER}" -k RESULT_VARIABLE ignored)
  return()
endif()
file(REMOVE_RECURSE "${PREFIX}")
# No Mono or Gecko (the tool needs neither, and there is no network to fetch them), no menu entries.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml,winemenubuilder.exe=")
# Output to a file, not to the test's pipe, which the wineserver would otherwise hold open. The
# server and Wine's services stay up a while for the tests that follow (cleanup stops them).
execute_process(COMMAND "${WINE}" wineboot --init RESULT_VARIABLE result
  OUTPUT_FILE "${PREFIX}.log" ERROR_FILE "${PREFIX}.log")
if(NOT result EQUAL 0 OR NOT EXISTS "${PREFIX}/drive_c/windows/system32")
  message(FATAL_ERROR "wineboot --init failed (${result}) for ${PREFIX}; see ${PREFIX}.log")
endif()
