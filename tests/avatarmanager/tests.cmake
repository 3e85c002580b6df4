# The avatar tests read glTF models with the glTF library (its types are inline in its header)
# and use the online tests' scripted web service, whose helper reads JSON.
target_link_libraries(avatarmanager_tests PRIVATE PkgConfig::TINYGLTF PkgConfig::JSONCPP)
