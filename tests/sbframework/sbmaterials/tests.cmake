# The material tests build their XML with pugixml.
target_link_libraries(sbframework_sbmaterials_tests PRIVATE PkgConfig::PUGIXML)
