# The profiler window's test finds and reads back its window through its own X connection.
if(NOT TARGET PkgConfig::X11)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
target_link_libraries(profiler_profiler_gltest PRIVATE PkgConfig::X11)
