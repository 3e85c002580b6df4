# The mesh corrector's tests hand its logic an empty component element made with pugixml.
target_link_libraries(toolchain_components_meshcorrectortool_tests PRIVATE PkgConfig::PUGIXML)
# The GL test equips the tools of the shipped toolchain, whose icons the build authors.
if(TARGET lumetra-authored-resources)
  add_dependencies(toolchain_components_meshcorrectortool_tests lumetra-authored-resources)
endif()
