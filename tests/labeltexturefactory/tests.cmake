# The label tests load the shipped fonts list with pugixml and measure with FreeType directly.
target_link_libraries(labeltexturefactory_tests PRIVATE PkgConfig::PUGIXML PkgConfig::FREETYPE)
