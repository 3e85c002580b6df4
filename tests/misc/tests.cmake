# The JSON parsing tests build their documents with jsoncpp.
target_link_libraries(misc_tests PRIVATE PkgConfig::JSONCPP)
