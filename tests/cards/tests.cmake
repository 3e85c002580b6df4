# The card tests read and build the cards' JSON form with jsoncpp.
target_link_libraries(cards_tests PRIVATE PkgConfig::JSONCPP)
