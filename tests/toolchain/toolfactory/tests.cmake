# The factory and parameter tests write their elements with pugixml.
target_link_libraries(toolchain_toolfactory_tests PRIVATE PkgConfig::PUGIXML)
