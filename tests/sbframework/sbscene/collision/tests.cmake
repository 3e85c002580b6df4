# The collision cross-check compares against CGAL (header-only). CGAL's own package config
# links GMP and MPFR for its exact fallbacks and adds -frounding-math, which its interval
# arithmetic needs.
set(CGAL_DO_NOT_WARN_ABOUT_CMAKE_BUILD_TYPE TRUE CACHE BOOL "Debug test builds are intended")
find_package(CGAL REQUIRED)
target_link_libraries(sbframework_sbscene_collision_tests PRIVATE CGAL::CGAL)
