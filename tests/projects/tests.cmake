# Project tests open project files through boost::filesystem paths; the sharing test writes and
# edits the JSON text of render settings.
target_link_libraries(projects_tests PRIVATE Boost::filesystem PkgConfig::JSONCPP)
