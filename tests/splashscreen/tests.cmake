# The splash test opens its own windows with GLFW.
target_link_libraries(splashscreen_tests PRIVATE PkgConfig::GLFW)
