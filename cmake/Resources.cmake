# The build packs the folder resources/ (data only) and the resources generated from
# definitions of ours (generated-resources/ in the build tree) into the resource archive
# "data.sb" with the engine's own zip writer (through the command-line host), so start-up code
# can mount it. Tests read both folders as resource search folders.
file(GLOB_RECURSE LUMETRA_RESOURCE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
set(LUMETRA_GENERATED_RESOURCES ${PROJECT_BINARY_DIR}/generated-resources)
set(LUMETRA_GENERATED_STAMP ${PROJECT_BINARY_DIR}/generated-resources.stamp)
if(TARGET lumetra-resgen)
  # The palettes "Textures/ColorMap_<n>.pvr" and the fragment file of every option combination
  # of the render catalogue "shaders/RenderSchemes.xml".
  add_custom_command(
    OUTPUT ${LUMETRA_GENERATED_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${LUMETRA_GENERATED_RESOURCES}
    COMMAND lumetra-resgen colormaps ${PROJECT_SOURCE_DIR}/tools/resgen/colormaps.txt ${LUMETRA_GENERATED_RESOURCES}
    COMMAND lumetra-resgen dvr-variants ${PROJECT_SOURCE_DIR}/resources ${LUMETRA_GENERATED_RESOURCES}
    COMMAND ${CMAKE_COMMAND} -E touch ${LUMETRA_GENERATED_STAMP}
    DEPENDS lumetra-resgen ${PROJECT_SOURCE_DIR}/tools/resgen/colormaps.txt ${LUMETRA_RESOURCE_FILES}
    COMMENT "Generating palettes and shader variants"
    VERBATIM)
  add_custom_target(lumetra-generated-resources ALL DEPENDS ${LUMETRA_GENERATED_STAMP})
endif()
if(TARGET lumetra-cli AND TARGET lumetra-resgen)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/data.sb
    COMMAND lumetra-cli pack ${PROJECT_SOURCE_DIR}/resources ${LUMETRA_GENERATED_RESOURCES} ${PROJECT_BINARY_DIR}/data.sb
    DEPENDS lumetra-cli ${LUMETRA_RESOURCE_FILES} ${LUMETRA_GENERATED_STAMP}
    COMMENT "Packing resources into data.sb"
    VERBATIM)
  add_custom_target(lumetra-resources ALL DEPENDS ${PROJECT_BINARY_DIR}/data.sb)
endif()
