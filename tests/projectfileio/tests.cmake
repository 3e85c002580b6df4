# Project-file tests pass boost::filesystem paths to the library and read and write JSON
# documents in the metadata store; the signing tests play the signing service with libsodium.
foreach(t projectfileio_projectpath_test projectfileio_metastore_test projectfileio_projectmeta_test
          projectfileio_dbaccessor_test projectfileio_project_test projectfileio_projectsigning_test
          projectfileio_blockfile_test projectfileio_projectcrash_test projectfileio_projectsync_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE Boost::filesystem PkgConfig::JSONCPP PkgConfig::SODIUM)
  endif()
endforeach()
# The block compression test checks its streams with LZ4's own decoder.
if(TARGET projectfileio_blockcompression_test)
  target_link_libraries(projectfileio_blockcompression_test PRIVATE PkgConfig::LZ4)
endif()
# The project tests put block files together with the format's own digest.
if(TARGET projectfileio_project_test)
  target_link_libraries(projectfileio_project_test PRIVATE PkgConfig::XXHASH)
endif()
