# The usage tests read the fake service's JSON log and the decoded usage log.
target_link_libraries(usagereporter_tests PRIVATE PkgConfig::JSONCPP)
