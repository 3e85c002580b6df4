# Project tests open project files through boost::filesystem paths.
foreach(t projects_grayestimate_test projects_baseproject_test projects_voxelproject_gltest
          projects_voxelprojectchannels_gltest projects_voxelproject_sharing_gltest)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE Boost::filesystem)
  endif()
endforeach()
# The sharing test writes and edits the JSON text of render settings.
if(TARGET projects_voxelproject_sharing_gltest)
  target_link_libraries(projects_voxelproject_sharing_gltest PRIVATE PkgConfig::JSONCPP)
endif()
