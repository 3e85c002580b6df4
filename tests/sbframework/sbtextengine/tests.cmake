# The text tests read the fonts list with pugixml, take FreeType's own metrics as the reference
# and hash texts with XXH32.
foreach(test sbframework_sbtextengine_textpipeline_gltest sbframework_sbtextengine_textengine_gltest)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE PkgConfig::PUGIXML PkgConfig::FREETYPE PkgConfig::XXHASH)
  endif()
endforeach()
