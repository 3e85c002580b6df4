# The mesh-review test builds and reads JSON documents.
target_link_libraries(foundation_meshreviewpointmanager_tests PRIVATE PkgConfig::JSONCPP)
