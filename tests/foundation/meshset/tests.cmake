# The OBJ reader is checked against tinyobjloader's LoadObj, called by the tests themselves.
target_link_libraries(foundation_meshset_tests PRIVATE PkgConfig::TINYOBJLOADER)
