# The mesh-to-mask rasterisation is checked against CGAL's Side_of_triangle_mesh (header-only),
# whose package config links GMP and MPFR for its exact fallbacks and compiles with
# -frounding-math, which its interval arithmetic needs. Only that file is compiled with CGAL's
# options (optimised as the library is: CGAL's exact arithmetic is slow unoptimised; and
# without the shared precompiled header, which they would not match); the program
# links CGAL's libraries.
set(CGAL_DO_NOT_WARN_ABOUT_CMAKE_BUILD_TYPE TRUE CACHE BOOL "Debug test builds are intended")
find_package(CGAL REQUIRED)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/roimasks_cgal_test.cpp PROPERTIES
  COMPILE_OPTIONS "$<TARGET_PROPERTY:CGAL::CGAL,INTERFACE_COMPILE_OPTIONS>;$<$<BOOL:${LUMETRA_SANITIZE}>:-Og>"
  COMPILE_DEFINITIONS "$<TARGET_PROPERTY:CGAL::CGAL,INTERFACE_COMPILE_DEFINITIONS>"
  SKIP_PRECOMPILE_HEADERS ON)
target_link_libraries(foundation_roimanager_tests PRIVATE
  "$<TARGET_PROPERTY:CGAL::CGAL,INTERFACE_LINK_LIBRARIES>")
