# The text tests read the fonts list with pugixml, take FreeType's own metrics as the reference
# and hash texts with XXH32.
target_link_libraries(sbframework_sbtextengine_tests PRIVATE PkgConfig::PUGIXML PkgConfig::FREETYPE PkgConfig::XXHASH)
