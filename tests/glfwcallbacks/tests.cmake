# The window-input test synthesises key, button and pointer events with the X server's test
# extension (XTest) and watches the window through its own X connection.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst x11)
target_link_libraries(glfwcallbacks_tests PRIVATE PkgConfig::XTST)
# The pointer and the keyboard focus belong to the whole X server: another test's window
# opening meanwhile could take the synthesised events, so this test runs alone.
set_tests_properties(glfwcallbacks_glfwcallbacks_gltest PROPERTIES RUN_SERIAL TRUE)
