# The splash test opens its own windows with GLFW.
target_link_libraries(splashscreen_tests PRIVATE PkgConfig::GLFW)
# A default start reads the start-up picture from the built resource archive.
if(TARGET lumetra-resources)
  add_dependencies(splashscreen_tests lumetra-resources)
endif()
