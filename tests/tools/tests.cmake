# The command-line host's test runs the program itself.
if(TARGET tools_lumetra_cli_test AND TARGET lumetra-cli)
  add_dependencies(tools_lumetra_cli_test lumetra-cli)
endif()
# The authoring tools' tests run the tools themselves.
if(TARGET tools_bdaewriter_test)
  add_dependencies(tools_bdaewriter_test lumetra-bdae)
endif()
if(TARGET tools_pvrwriter_gltest)
  add_dependencies(tools_pvrwriter_gltest lumetra-pvr)
endif()
# The picture test runs the program, which reads the resource archive.
if(TARGET tools_lumetra_cli_picture_gltest AND TARGET lumetra-cli)
  add_dependencies(tools_lumetra_cli_picture_gltest lumetra-cli)
  if(TARGET lumetra-resources)
    add_dependencies(tools_lumetra_cli_picture_gltest lumetra-resources)
  endif()
endif()
