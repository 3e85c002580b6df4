# Project tests open project files through boost::filesystem paths.
foreach(t projects_grayestimate_test projects_baseproject_test projects_voxelproject_gltest
          projects_voxelprojectchannels_gltest)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE Boost::filesystem)
  endif()
endforeach()
