# The command-line host's test runs the program itself.
if(TARGET tools_lumetra_cli_test AND TARGET lumetra-cli)
  add_dependencies(tools_lumetra_cli_test lumetra-cli)
endif()
