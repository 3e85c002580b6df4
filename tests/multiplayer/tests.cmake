# The room broker tests read the fake broker's JSON log.
target_link_libraries(multiplayer_tests PRIVATE PkgConfig::JSONCPP)
