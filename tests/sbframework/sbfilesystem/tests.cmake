# The font-stream tests drive FreeType directly.
target_link_libraries(sbframework_sbfilesystem_tests PRIVATE PkgConfig::FREETYPE)
