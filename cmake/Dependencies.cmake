# Third-party libraries, all from Debian packages (scripts/deps.txt).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost REQUIRED COMPONENTS filesystem)
find_package(glm REQUIRED)
find_package(HDF5 REQUIRED COMPONENTS C)
find_package(utf8cpp REQUIRED)

pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
# Dear ImGui (a static library with its GLFW and OpenGL 3 bindings): the profiler window.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
# c-blosc: the compressed cutouts of the BossDB service.
pkg_check_modules(BLOSC REQUIRED IMPORTED_TARGET blosc)
# SQLite: the one-time import of the legacy notebook database into the card store.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# FFmpeg: the MP4 video writer and the MP3 voice recorder; OpenAL Soft: audio devices and the
# users' voices; pocketsphinx and sphinxbase: the speech recogniser of the voice commands. Their
# headers stay in the media sources (capture/, audio/, sphinxvoicecontroller/).
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(SPHINX REQUIRED IMPORTED_TARGET pocketsphinx sphinxbase)
# libcurl: only its headers at build time; the library is opened at the first HTTP request
# (online/curllibrary.h).
pkg_check_modules(CURL REQUIRED libcurl)
# tinygltf (with stb_image behind it): the avatar models; its header stays in avatarmanager/.
pkg_check_modules(TINYGLTF REQUIRED IMPORTED_TARGET tinygltf)
pkg_check_modules(STB REQUIRED stb)

# tinyobjloader: OBJ mesh import. Open CASCADE: STEP mesh import, only the toolkits the reader,
# the mesher and the topology walk need; its headers stay in foundation/meshset/surfacemesh_step.cpp.
pkg_check_modules(TINYOBJLOADER REQUIRED IMPORTED_TARGET tinyobjloader)
add_library(lumetra_occt INTERFACE)
foreach(lib TKSTEP TKXSBase TKMesh TKTopAlgo TKBRep TKGeomBase TKG3d TKG2d TKMath TKernel)
  find_library(OCCT_${lib}_LIBRARY NAMES ${lib} REQUIRED)
  target_link_libraries(lumetra_occt INTERFACE ${OCCT_${lib}_LIBRARY})
endforeach()
find_path(OCCT_INCLUDE_DIR STEPControl_Reader.hxx PATH_SUFFIXES opencascade REQUIRED)

# DCMTK: the JPEG decoders of compressed DICOM files and the data-set layer they work on.
add_library(lumetra_dcmtk INTERFACE)
foreach(lib dcmjpeg ijg8 ijg12 ijg16 dcmimgle dcmdata oflog ofstd)
  find_library(DCMTK_${lib}_LIBRARY NAMES ${lib} REQUIRED)
  target_link_libraries(lumetra_dcmtk INTERFACE ${DCMTK_${lib}_LIBRARY})
endforeach()
find_path(DCMTK_INCLUDE_DIR dcmtk/dcmjpeg/djdecode.h REQUIRED)
target_include_directories(lumetra_dcmtk SYSTEM INTERFACE ${DCMTK_INCLUDE_DIR})

find_library(LEVELDB_LIBRARY NAMES leveldb REQUIRED)
find_path(LEVELDB_INCLUDE_DIR leveldb/db.h REQUIRED)
add_library(lumetra_leveldb INTERFACE)
target_link_libraries(lumetra_leveldb INTERFACE ${LEVELDB_LIBRARY})
target_include_directories(lumetra_leveldb SYSTEM INTERFACE ${LEVELDB_INCLUDE_DIR})

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

set(LUMETRA_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's python3, used by fixture scripts and tool cross-checks")

# Python: the library's Python support (src/generated/pythonsupport.cpp) compiles against the
# interpreter's and numpy's headers but links neither; the module _lumetra (src/generated) is
# built for this interpreter.
set(Python3_EXECUTABLE ${LUMETRA_PYTHON})
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module NumPy)
