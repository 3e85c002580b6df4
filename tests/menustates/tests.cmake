# The tool-bar icon test reads the tools' icons that the build authors from their source pictures.
if(TARGET lumetra-authored-resources)
  add_dependencies(menustates_tests lumetra-authored-resources)
endif()
# The volume action menu tests read the render text it sends back with jsoncpp.
target_link_libraries(menustates_tests PRIVATE PkgConfig::JSONCPP)
