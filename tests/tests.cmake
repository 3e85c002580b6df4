# The execution driver's tests look at its window through their own X server connection.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(lumetra_tests PRIVATE PkgConfig::X11)
