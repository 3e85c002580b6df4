# The HUD test loads the shipped fonts list with pugixml (through the text tests' helpers) and
# the warning icon the build authors from its source picture.
if(TARGET hud_hud_gltest)
  target_link_libraries(hud_hud_gltest PRIVATE PkgConfig::PUGIXML)
  if(TARGET lumetra-authored-resources)
    add_dependencies(hud_hud_gltest lumetra-authored-resources)
  endif()
endif()
