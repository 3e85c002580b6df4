# The tool-bar icon test reads the tools' icons that the build authors from their source pictures.
if(TARGET lumetra-authored-resources)
  add_dependencies(menustates_tests lumetra-authored-resources)
endif()
