# The profiler window's test finds and reads back its window through its own X connection.
if(NOT TARGET PkgConfig::X11)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
target_link_libraries(profiler_tests PRIVATE PkgConfig::X11)
# Its window is shown, 1800 x 950 at the screen's corner, and read back from the screen: it runs
# alone, so that it covers no other test's window and none covers it.
set_tests_properties(profiler_profiler_gltest PROPERTIES RUN_SERIAL TRUE)
