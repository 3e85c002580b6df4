# The CZI tests look into the metadata document the reader's helper returns.
if(TARGET foundation_voxels_czireader_test)
  target_link_libraries(foundation_voxels_czireader_test PRIVATE PkgConfig::PUGIXML)
endif()
# The drawing tests load the render catalogue's shader variants (generated) and the noise
# texture (authored from resources-src).
if(TARGET foundation_voxels_octreedriverdrawing_gltest)
  foreach(resources lumetra-generated-resources lumetra-authored-resources)
    if(TARGET ${resources})
      add_dependencies(foundation_voxels_octreedriverdrawing_gltest ${resources})
    endif()
  endforeach()
endif()
