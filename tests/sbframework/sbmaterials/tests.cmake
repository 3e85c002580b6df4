# The material tests build their XML with pugixml.
foreach(test sbframework_sbmaterials_sbparameter_test sbframework_sbmaterials_sbmaterial_gltest)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE PkgConfig::PUGIXML)
  endif()
endforeach()
