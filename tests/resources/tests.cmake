# The packed-resources test reads the fonts list with pugixml and opens the fonts with FreeType;
# the shader test validates the stage files the build generates; the shipped-resources test reads
# the built archive.
target_link_libraries(resources_tests PRIVATE PkgConfig::PUGIXML PkgConfig::FREETYPE)
foreach(resources lumetra-generated-resources lumetra-resources)
  if(TARGET ${resources})
    add_dependencies(resources_tests ${resources})
  endif()
endforeach()
