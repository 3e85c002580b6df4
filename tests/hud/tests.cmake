# The HUD test loads the shipped fonts list with pugixml (through the text tests' helpers) and
# the warning icon the build authors from its source picture.
target_link_libraries(hud_tests PRIVATE PkgConfig::PUGIXML)
if(TARGET lumetra-authored-resources)
  add_dependencies(hud_tests lumetra-authored-resources)
endif()
