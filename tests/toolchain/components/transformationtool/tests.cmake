# The tool components read their configuration with pugixml and load the controller models the
# build authors from their sources.
target_link_libraries(toolchain_components_transformationtool_tests PRIVATE PkgConfig::PUGIXML)
if(TARGET lumetra-authored-resources)
  add_dependencies(toolchain_components_transformationtool_tests lumetra-authored-resources)
endif()
