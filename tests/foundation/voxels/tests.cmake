# The CZI tests look into the metadata document the reader's helper returns.
if(TARGET foundation_voxels_czireader_test)
  target_link_libraries(foundation_voxels_czireader_test PRIVATE PkgConfig::PUGIXML)
endif()
