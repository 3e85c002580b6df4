# The packed-resources test reads the fonts list with pugixml and opens the fonts with FreeType.
target_link_libraries(resources_resourcearchive_test PRIVATE PkgConfig::PUGIXML PkgConfig::FREETYPE)
# The shader test validates the stage files the build generates.
if(TARGET resources_shaders_test AND TARGET lumetra-generated-resources)
  add_dependencies(resources_shaders_test lumetra-generated-resources)
endif()
# The shipped-resources test reads the built archive.
if(TARGET resources_shippedresources_gltest AND TARGET lumetra-resources)
  add_dependencies(resources_shippedresources_gltest lumetra-resources)
endif()
