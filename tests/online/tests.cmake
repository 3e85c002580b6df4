# The request tests read JSON replies.
target_link_libraries(online_tests PRIVATE PkgConfig::JSONCPP)
