# The FBX reader's tests include its header (the reader's objects are in libLumetra).
target_link_libraries(libs_openfbx_tests PRIVATE openfbx_headers)
