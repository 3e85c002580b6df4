# The packed-resources test reads the fonts list with pugixml and opens the fonts with FreeType.
target_link_libraries(resources_resourcearchive_test PRIVATE PkgConfig::PUGIXML PkgConfig::FREETYPE)
