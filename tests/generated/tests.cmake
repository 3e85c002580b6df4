# The embedded-interpreter test of the engine's Python support links libpython (a program of its
# own, see LUMETRA_SEPARATE_TESTS); the library itself does not (its Python calls bind to the
# process's interpreter).
find_package(Python3 REQUIRED COMPONENTS Development.Embed)
target_link_libraries(generated_pythonsupport_test PRIVATE Python3::Python)
# Its start test imports the module from the build tree.
add_dependencies(generated_pythonsupport_test _lumetra)
target_compile_definitions(generated_pythonsupport_test PRIVATE LUMETRA_PYTHON_DIR="${LUMETRA_PYTHON_DIR}")
