# The build packs the folder resources/ (data only) into the resource archive "data.sb" with
# the engine's own zip writer (through the command-line host), so start-up code can mount it.
file(GLOB_RECURSE LUMETRA_RESOURCE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
if(TARGET lumetra-cli)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/data.sb
    COMMAND lumetra-cli pack ${PROJECT_SOURCE_DIR}/resources ${PROJECT_BINARY_DIR}/data.sb
    DEPENDS lumetra-cli ${LUMETRA_RESOURCE_FILES}
    COMMENT "Packing resources into data.sb"
    VERBATIM)
  add_custom_target(lumetra-resources ALL DEPENDS ${PROJECT_BINARY_DIR}/data.sb)
endif()
