# The command-line host's tests run the program itself (the picture test also reads the resource
# archive); the authoring tools' tests run the tools themselves.
add_dependencies(tools_tests lumetra-bdae lumetra-pvr)
foreach(dependency lumetra-cli lumetra-resources)
  if(TARGET ${dependency})
    add_dependencies(tools_tests ${dependency})
  endif()
endforeach()
