# The embedded-interpreter test of the engine's Python support links libpython (a program of its
# own, see LUMETRA_SEPARATE_TESTS); the library itself does not (its Python calls bind to the
# process's interpreter).
find_package(Python3 REQUIRED COMPONENTS Development.Embed)
target_link_libraries(generated_pythonsupport_test PRIVATE Python3::Python)
