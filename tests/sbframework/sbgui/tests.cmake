# The GUI drawing test makes its texture with the texture tool and loads the shipped fonts list
# with pugixml (through the text tests' helpers).
target_link_libraries(sbframework_sbgui_tests PRIVATE PkgConfig::PUGIXML)
add_dependencies(sbframework_sbgui_tests lumetra-pvr)
