# The JSON parser's test builds documents with the JSON library's own types.
target_link_libraries(misc_tests PRIVATE PkgConfig::JSONCPP)
