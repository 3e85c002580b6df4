# The sky's test makes its cube map with the texture tool; the model drawing test makes its
# texture and model with the authoring tools.
add_dependencies(sbframework_sbscene_tests lumetra-pvr lumetra-bdae)
