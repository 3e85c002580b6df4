# The JSON parse tests build documents with jsoncpp.
target_link_libraries(misc_tests PRIVATE PkgConfig::JSONCPP)
