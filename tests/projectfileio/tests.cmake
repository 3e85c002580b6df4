# Project-file tests pass boost::filesystem paths to the library and read and write JSON
# documents in the metadata store; the signing tests play the signing service with libsodium;
# the block compression test checks its streams with LZ4's own decoder; the project tests put
# block files together with the format's own digest.
target_link_libraries(projectfileio_tests PRIVATE Boost::filesystem PkgConfig::JSONCPP PkgConfig::SODIUM
                      PkgConfig::LZ4 PkgConfig::XXHASH)
