# The parse helper's tests read the values it makes.
target_link_libraries(misc_tests PRIVATE PkgConfig::JSONCPP)
