# The GUI drawing test makes its texture with the texture tool and loads the shipped fonts list
# with pugixml (through the text tests' helpers).
if(TARGET sbframework_sbgui_sbgui_gltest)
  target_link_libraries(sbframework_sbgui_sbgui_gltest PRIVATE PkgConfig::PUGIXML)
  add_dependencies(sbframework_sbgui_sbgui_gltest lumetra-pvr)
endif()
