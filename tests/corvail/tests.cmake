# The upload tests read the fake relay's JSON log.
target_link_libraries(corvail_tests PRIVATE PkgConfig::JSONCPP)
