# The room broker tests read the fake broker's JSON log.
target_link_libraries(multiplayer_tests PRIVATE PkgConfig::JSONCPP)
# The modelled links of the shared-scene tests (tests/network/linkmodel.h).
target_sources(multiplayer_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../network/linkmodel.cpp)
