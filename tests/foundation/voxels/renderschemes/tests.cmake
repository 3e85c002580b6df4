# The catalogue's tests read and write its JSON form; the GL tests load the palettes and shader
# variants that the build generates.
foreach(t foundation_voxels_renderschemes_renderschemes_test
          foundation_voxels_renderschemes_renderschemes_gltest
          foundation_voxels_renderschemes_palettes_gltest)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE PkgConfig::JSONCPP)
    if(TARGET lumetra-generated-resources)
      add_dependencies(${t} lumetra-generated-resources)
    endif()
  endif()
endforeach()
