# The mesh-to-mask rasterisation is checked against CGAL's Side_of_triangle_mesh (header-only;
# its package config links GMP and MPFR and adds -frounding-math).
set(CGAL_DO_NOT_WARN_ABOUT_CMAKE_BUILD_TYPE TRUE CACHE BOOL "Debug test builds are intended")
find_package(CGAL REQUIRED)
target_link_libraries(foundation_roimanager_roimasks_cgal_test PRIVATE CGAL::CGAL)
