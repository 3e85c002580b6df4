# The tool's tests hand its logic an empty component element made with pugixml.
target_link_libraries(toolchain_components_multiplayertool_tests PRIVATE PkgConfig::PUGIXML)
