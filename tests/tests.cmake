# The execution driver's tests look at its window through their own X server connection.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(lumetra_tests PRIVATE PkgConfig::X11)
# Xlib's headers define macros with common names (Always, None, Status, Bool): in a batch they
# would rewrite the library headers that later files of the batch include, so the file that
# includes them compiles alone.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/executiondriver_gltest.cpp PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)
