# Project-file tests pass boost::filesystem paths to the library.
foreach(t projectfileio_projectpath_test projectfileio_metastore_test projectfileio_projectmeta_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE Boost::filesystem)
  endif()
endforeach()
# The store tests read and write JSON documents.
if(TARGET projectfileio_dbaccessor_test)
  target_link_libraries(projectfileio_dbaccessor_test PRIVATE PkgConfig::JSONCPP)
endif()
