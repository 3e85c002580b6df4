# The tool fixture loads the shipped fonts as start-up does, reading "fonts/fonts.xml" with pugixml.
target_link_libraries(toolchain_components_oniontrackertool_tests PRIVATE PkgConfig::PUGIXML)
