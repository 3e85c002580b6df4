# The CZI tests look into the metadata document the reader's helper returns; the BossDB tests
# script a service with JSON routes; the drawing tests
# load the render catalogue's shader variants (generated) and the noise texture (authored from
# resources-src).
target_link_libraries(foundation_voxels_tests PRIVATE PkgConfig::PUGIXML PkgConfig::JSONCPP)
foreach(resources lumetra-generated-resources lumetra-authored-resources)
  if(TARGET ${resources})
    add_dependencies(foundation_voxels_tests ${resources})
  endif()
endforeach()
