# The sky's test makes its cube map with the texture tool.
if(TARGET sbframework_sbscene_sbskybox_gltest)
  add_dependencies(sbframework_sbscene_sbskybox_gltest lumetra-pvr)
endif()
# The model drawing test makes its texture and model with the authoring tools.
if(TARGET sbframework_sbscene_scenedraw_gltest)
  add_dependencies(sbframework_sbscene_scenedraw_gltest lumetra-pvr lumetra-bdae)
endif()
