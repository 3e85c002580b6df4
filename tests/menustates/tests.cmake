# The volume action menu tests read the render text it sends back with jsoncpp.
target_link_libraries(menustates_tests PRIVATE PkgConfig::JSONCPP)
