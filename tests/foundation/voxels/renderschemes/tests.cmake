# The catalogue's tests read and write its JSON form; the GL tests load the palettes and shader
# variants that the build generates.
target_link_libraries(foundation_voxels_renderschemes_tests PRIVATE PkgConfig::JSONCPP)
if(TARGET lumetra-generated-resources)
  add_dependencies(foundation_voxels_renderschemes_tests lumetra-generated-resources)
endif()
