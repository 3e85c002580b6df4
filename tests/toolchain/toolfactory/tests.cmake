# The factory and parameter tests write their elements with pugixml.
target_link_libraries(toolchain_toolfactory_tests PRIVATE PkgConfig::PUGIXML)
# The shipped tools' remote-drawing scenes load the controller models the build authors.
if(TARGET lumetra-authored-resources)
  add_dependencies(toolchain_toolfactory_tests lumetra-authored-resources)
endif()
# The archive test reads the built "data.sb".
if(TARGET lumetra-resources)
  add_dependencies(toolchain_toolfactory_tests lumetra-resources)
endif()
