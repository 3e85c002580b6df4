# Project-file tests pass boost::filesystem paths to the library and read and write JSON
# documents in the metadata store.
foreach(t projectfileio_projectpath_test projectfileio_metastore_test projectfileio_projectmeta_test
          projectfileio_dbaccessor_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE Boost::filesystem PkgConfig::JSONCPP)
  endif()
endforeach()
