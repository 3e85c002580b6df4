# The flat C API's Python hosts load the library and run the command-line tool by the paths of
# this build (flatapi_paths.json in the tests' working folder), and read the exports' C signatures
# from the wrapper SWIG wrote.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/flatapi_paths.json
     CONTENT "{\"library\": \"$<TARGET_FILE:Lumetra>\", \"cli\": \"$<TARGET_FILE:lumetra-cli>\", \"source\": \"${PROJECT_SOURCE_DIR}\", \"wrapper\": \"$<TARGET_PROPERTY:LumetraFlatApi,BINARY_DIR>/LumetraFlatApi_wrap.cxx\"}\n")
