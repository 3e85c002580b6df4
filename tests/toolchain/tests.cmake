# The toolchain tests write their tool list with pugixml and read the components' elements.
target_link_libraries(toolchain_tests PRIVATE PkgConfig::PUGIXML)
