# The JSON parse test builds its documents with jsoncpp.
target_link_libraries(misc_tests PRIVATE PkgConfig::JSONCPP)
