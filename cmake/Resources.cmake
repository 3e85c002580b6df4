# The resource archive "data.sb" merges four folders:
#  - resources/: data kept as it is (settings defaults, shaders, materials, fonts);
#  - authored-resources/ (build tree): the textures and models that the build makes from their
#    sources in resources-src/ with the project's own authoring tools;
#  - generated-resources/ (build tree): the palettes and the render catalogue's shader variants
#    that lumetra-resgen derives from definitions of ours;
#  - buildinfo-resources/ (build tree): "buildInfo.txt" (below).
# Authored files:
#   resources-src/textures/<name>.png           -> Textures/<name>.pvr        (lumetra-pvr, with mip levels)
#   resources-src/textures/Icons/<name>.png     -> Textures/Icons/<name>.pvr  (the same)
#   resources-src/skyboxes/<name>/{px..nz}.png  -> Textures/<name>.pvr        (lumetra-pvr --cube)
#   resources-src/models/<folder>/<name>.obj    -> models/<folder>/<name>.bdae (lumetra-bdae; .dae too)
#   resources-src/make_splash.py                -> SplashScreen.png (drawn with Pillow in a Debian font)
# The archive is packed with the engine's own zip writer (through the command-line host), so
# start-up code can mount it. Each output is remade only when its source or its tool changes.
set(LUMETRA_RESOURCE_SOURCES ${PROJECT_SOURCE_DIR}/resources-src)
set(LUMETRA_AUTHORED_RESOURCES ${PROJECT_BINARY_DIR}/authored-resources)
set(LUMETRA_AUTHORED_FILES)

# The pictures of textures/ and of its folder Icons/ (the tools' icons, named as "Toolchain.xml"
# names them) keep their folder below Textures/.
foreach(folder "" "Icons/")
  file(GLOB LUMETRA_TEXTURE_SOURCES CONFIGURE_DEPENDS ${LUMETRA_RESOURCE_SOURCES}/textures/${folder}*.png)
  foreach(source ${LUMETRA_TEXTURE_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    set(output ${LUMETRA_AUTHORED_RESOURCES}/Textures/${folder}${name}.pvr)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMETRA_AUTHORED_RESOURCES}/Textures/${folder}
      COMMAND $<TARGET_FILE:lumetra-pvr> ${output} ${source}
      DEPENDS lumetra-pvr ${source}
      COMMENT "Texture ${folder}${name}.pvr"
      VERBATIM)
    list(APPEND LUMETRA_AUTHORED_FILES ${output})
  endforeach()
endforeach()

# resources-src/textures-linear/<name>.png -> Textures/<name>.pvr (lumetra-pvr --linear --no-mipmaps):
# pictures that code writes into as images (stored values, one level).
file(GLOB LUMETRA_LINEAR_TEXTURE_SOURCES CONFIGURE_DEPENDS ${LUMETRA_RESOURCE_SOURCES}/textures-linear/*.png)
foreach(source ${LUMETRA_LINEAR_TEXTURE_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  set(output ${LUMETRA_AUTHORED_RESOURCES}/Textures/${name}.pvr)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMETRA_AUTHORED_RESOURCES}/Textures
    COMMAND $<TARGET_FILE:lumetra-pvr> --linear --no-mipmaps ${output} ${source}
    DEPENDS lumetra-pvr ${source}
    COMMENT "Texture ${name}.pvr (linear)"
    VERBATIM)
  list(APPEND LUMETRA_AUTHORED_FILES ${output})
endforeach()

file(GLOB LUMETRA_SKYBOX_SOURCES CONFIGURE_DEPENDS LIST_DIRECTORIES true ${LUMETRA_RESOURCE_SOURCES}/skyboxes/*)
foreach(folder ${LUMETRA_SKYBOX_SOURCES})
  if(NOT IS_DIRECTORY ${folder})
    continue()
  endif()
  get_filename_component(name ${folder} NAME)
  set(faces ${folder}/px.png ${folder}/nx.png ${folder}/py.png ${folder}/ny.png ${folder}/pz.png ${folder}/nz.png)
  set(output ${LUMETRA_AUTHORED_RESOURCES}/Textures/${name}.pvr)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMETRA_AUTHORED_RESOURCES}/Textures
    COMMAND $<TARGET_FILE:lumetra-pvr> --cube ${output} ${faces}
    DEPENDS lumetra-pvr ${faces}
    COMMENT "Sky ${name}.pvr"
    VERBATIM)
  list(APPEND LUMETRA_AUTHORED_FILES ${output})
endforeach()

file(GLOB LUMETRA_MODEL_SOURCES CONFIGURE_DEPENDS ${LUMETRA_RESOURCE_SOURCES}/models/*/*.obj
     ${LUMETRA_RESOURCE_SOURCES}/models/*/*.dae)
foreach(source ${LUMETRA_MODEL_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(folder ${folder} NAME)
  # An OBJ model reads its materials from the .mtl file of the same name.
  set(extra)
  if(source MATCHES "\\.obj$")
    string(REGEX REPLACE "\\.obj$" ".mtl" material ${source})
    if(EXISTS ${material})
      set(extra ${material})
    endif()
  endif()
  set(output ${LUMETRA_AUTHORED_RESOURCES}/models/${folder}/${name}.bdae)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMETRA_AUTHORED_RESOURCES}/models/${folder}
    COMMAND $<TARGET_FILE:lumetra-bdae> ${source} ${output}
    DEPENDS lumetra-bdae ${source} ${extra}
    COMMENT "Model ${folder}/${name}.bdae"
    VERBATIM)
  list(APPEND LUMETRA_AUTHORED_FILES ${output})
endforeach()

# The start-up picture: the product name drawn by a script of ours in DejaVu Sans Bold
# (fonts-dejavu-core), an 8-bit RGB PNG at the top of the resources.
set(LUMETRA_SPLASH_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf CACHE FILEPATH "TrueType font of the product name on the start-up picture")
set(LUMETRA_SPLASH_PICTURE ${LUMETRA_AUTHORED_RESOURCES}/SplashScreen.png)
add_custom_command(
  OUTPUT ${LUMETRA_SPLASH_PICTURE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMETRA_AUTHORED_RESOURCES}
  COMMAND ${LUMETRA_PYTHON} ${LUMETRA_RESOURCE_SOURCES}/make_splash.py ${LUMETRA_SPLASH_FONT} ${LUMETRA_SPLASH_PICTURE}
  DEPENDS ${LUMETRA_RESOURCE_SOURCES}/make_splash.py ${LUMETRA_SPLASH_FONT}
  COMMENT "Start-up picture SplashScreen.png"
  VERBATIM)
list(APPEND LUMETRA_AUTHORED_FILES ${LUMETRA_SPLASH_PICTURE})

add_custom_target(lumetra-authored-resources DEPENDS ${LUMETRA_AUTHORED_FILES})

file(GLOB_RECURSE LUMETRA_RESOURCE_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
set(LUMETRA_GENERATED_RESOURCES ${PROJECT_BINARY_DIR}/generated-resources)
set(LUMETRA_GENERATED_STAMP ${PROJECT_BINARY_DIR}/generated-resources.stamp)
if(TARGET lumetra-resgen)
  # The palettes "Textures/ColorMap_<n>.pvr" and the fragment file of every option combination
  # of the render catalogue "shaders/RenderSchemes.xml". Tests read this folder as a resource
  # search folder.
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
# "buildInfo.txt": the build number ("local" unless LUMETRA_BUILD_NUMBER names one) and the
# version description (git describe of the source tree when configured, else the project
# version). Written at configure time, rewritten only when its text changes.
set(LUMETRA_BUILD_NUMBER "local" CACHE STRING "Build number written to buildInfo.txt")
set(LUMETRA_BUILDINFO_RESOURCES ${PROJECT_BINARY_DIR}/buildinfo-resources)
execute_process(
  COMMAND git describe --always --tags --dirty
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE LUMETRA_GIT_DESCRIBE
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE LUMETRA_GIT_RESULT)
if(NOT LUMETRA_GIT_RESULT EQUAL 0 OR LUMETRA_GIT_DESCRIBE STREQUAL "")
  set(LUMETRA_GIT_DESCRIBE "v${PROJECT_VERSION}")
endif()
file(CONFIGURE OUTPUT ${LUMETRA_BUILDINFO_RESOURCES}/buildInfo.txt
     CONTENT "BUILD: ${LUMETRA_BUILD_NUMBER}\nGIT_DESCRIBE: ${LUMETRA_GIT_DESCRIBE}\n")

if(TARGET lumetra-cli AND TARGET lumetra-resgen)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/data.sb
    COMMAND lumetra-cli pack ${PROJECT_SOURCE_DIR}/resources ${LUMETRA_AUTHORED_RESOURCES} ${LUMETRA_GENERATED_RESOURCES} ${LUMETRA_BUILDINFO_RESOURCES} ${PROJECT_BINARY_DIR}/data.sb
    DEPENDS lumetra-cli ${LUMETRA_RESOURCE_FILES} ${LUMETRA_AUTHORED_FILES} ${LUMETRA_GENERATED_STAMP} ${LUMETRA_BUILDINFO_RESOURCES}/buildInfo.txt
    COMMENT "Packing resources into data.sb"
    VERBATIM)
  add_custom_target(lumetra-resources ALL DEPENDS ${PROJECT_BINARY_DIR}/data.sb)
endif()
