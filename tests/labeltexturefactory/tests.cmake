# The label tests load the shipped fonts list with pugixml and measure with FreeType directly.
target_link_libraries(labeltexturefactory_labeltexturefactory_gltest PRIVATE PkgConfig::PUGIXML PkgConfig::FREETYPE)
