# The sky's test makes its cube map with the texture tool.
if(TARGET sbframework_sbscene_sbskybox_gltest)
  add_dependencies(sbframework_sbscene_sbskybox_gltest lumetra-pvr)
endif()
