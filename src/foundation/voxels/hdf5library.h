// The HDF5 library, opened when the first HDF5 file is, not with the engine: with the libraries
// it brings (a network and crypto stack among them) it adds about 15 ms to the start of every
// process that links the engine, most of which never read an HDF5 file.
//
// Include after <hdf5.h>, in sources that call HDF5 only once Load has returned true: the HDF5
// functions and the global type ids they use are then taken from the opened library.
#pragma once

#include <string>

#define LUMETRA_HDF5_FUNCTIONS(X)                                                                            \
    X(H5Aclose) X(H5Aexists_by_name) X(H5Aget_space) X(H5Aget_storage_size) X(H5Aget_type) X(H5Aopen_by_name) \
    X(H5Aread) X(H5Dclose) X(H5Dget_chunk_info_by_coord) X(H5Dget_create_plist) X(H5Dget_offset)              \
    X(H5Dget_space) X(H5Dget_storage_size) X(H5Dget_type) X(H5Dopen2) X(H5Dread) X(H5Dread_chunk)             \
    X(H5Eset_auto2) X(H5Fclose) X(H5Fget_filesize) X(H5Fopen) X(H5Gclose) X(H5Gopen2) X(H5Lexists)           \
    X(H5Pclose) X(H5Pfill_value_defined) X(H5Pget_chunk) X(H5Pget_external_count) X(H5Pget_fill_value)       \
    X(H5Pget_filter2) X(H5Pget_layout) X(H5Pget_nfilters) X(H5Sclose) X(H5Screate_simple)                    \
    X(H5Sget_simple_extent_dims) X(H5Sget_simple_extent_ndims) X(H5Sget_simple_extent_npoints)              \
    X(H5Sget_simple_extent_type) X(H5Sselect_hyperslab) X(H5Tclose) X(H5Tconvert) X(H5Tcopy) X(H5Tequal)     \
    X(H5Tget_class) X(H5Tget_size) X(H5Tis_variable_str) X(H5Tset_size) X(H5check_version) X(H5free_memory) \
    X(H5open)

#define LUMETRA_HDF5_TYPE_IDS(X)                                                                             \
    X(H5T_C_S1_g) X(H5T_NATIVE_FLOAT_g) X(H5T_NATIVE_INT32_g) X(H5T_NATIVE_INT64_g) X(H5T_NATIVE_UINT16_g) X(H5T_NATIVE_UINT32_g)   \
    X(H5T_NATIVE_UINT8_g)

namespace HDF5Library
{
// The library's functions and the addresses of its global type ids.
struct Symbols
{
#define LUMETRA_HDF5_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
#define LUMETRA_HDF5_TYPE_ID_MEMBER(name) hid_t* name = nullptr;
    LUMETRA_HDF5_FUNCTIONS(LUMETRA_HDF5_FUNCTION_MEMBER)
    LUMETRA_HDF5_TYPE_IDS(LUMETRA_HDF5_TYPE_ID_MEMBER)
#undef LUMETRA_HDF5_FUNCTION_MEMBER
#undef LUMETRA_HDF5_TYPE_ID_MEMBER
};

// Opens the library and finds every symbol above, once per process; false, with the reason in
// reason, when the library or one of them is missing (every later call gives the same answer).
bool Load(std::string* reason = nullptr);
// The symbols; complete only after Load returned true.
const Symbols& Get();
} // namespace HDF5Library

#ifndef LUMETRA_HDF5_LIBRARY_SOURCE
#define H5Aclose HDF5Library::Get().H5Aclose
#define H5Aexists_by_name HDF5Library::Get().H5Aexists_by_name
#define H5Aget_space HDF5Library::Get().H5Aget_space
#define H5Aget_storage_size HDF5Library::Get().H5Aget_storage_size
#define H5Aget_type HDF5Library::Get().H5Aget_type
#define H5Aopen_by_name HDF5Library::Get().H5Aopen_by_name
#define H5Aread HDF5Library::Get().H5Aread
#define H5Dclose HDF5Library::Get().H5Dclose
#define H5Dget_chunk_info_by_coord HDF5Library::Get().H5Dget_chunk_info_by_coord
#define H5Dget_create_plist HDF5Library::Get().H5Dget_create_plist
#define H5Dget_offset HDF5Library::Get().H5Dget_offset
#define H5Dget_space HDF5Library::Get().H5Dget_space
#define H5Dget_storage_size HDF5Library::Get().H5Dget_storage_size
#define H5Dget_type HDF5Library::Get().H5Dget_type
#define H5Dopen2 HDF5Library::Get().H5Dopen2
#define H5Dread HDF5Library::Get().H5Dread
#define H5Dread_chunk HDF5Library::Get().H5Dread_chunk
#define H5Eset_auto2 HDF5Library::Get().H5Eset_auto2
#define H5Fclose HDF5Library::Get().H5Fclose
#define H5Fget_filesize HDF5Library::Get().H5Fget_filesize
#define H5Fopen HDF5Library::Get().H5Fopen
#define H5Gclose HDF5Library::Get().H5Gclose
#define H5Gopen2 HDF5Library::Get().H5Gopen2
#define H5Lexists HDF5Library::Get().H5Lexists
#define H5Pclose HDF5Library::Get().H5Pclose
#define H5Pfill_value_defined HDF5Library::Get().H5Pfill_value_defined
#define H5Pget_chunk HDF5Library::Get().H5Pget_chunk
#define H5Pget_external_count HDF5Library::Get().H5Pget_external_count
#define H5Pget_fill_value HDF5Library::Get().H5Pget_fill_value
#define H5Pget_filter2 HDF5Library::Get().H5Pget_filter2
#define H5Pget_layout HDF5Library::Get().H5Pget_layout
#define H5Pget_nfilters HDF5Library::Get().H5Pget_nfilters
#define H5Sclose HDF5Library::Get().H5Sclose
#define H5Screate_simple HDF5Library::Get().H5Screate_simple
#define H5Sget_simple_extent_dims HDF5Library::Get().H5Sget_simple_extent_dims
#define H5Sget_simple_extent_ndims HDF5Library::Get().H5Sget_simple_extent_ndims
#define H5Sget_simple_extent_npoints HDF5Library::Get().H5Sget_simple_extent_npoints
#define H5Sget_simple_extent_type HDF5Library::Get().H5Sget_simple_extent_type
#define H5Sselect_hyperslab HDF5Library::Get().H5Sselect_hyperslab
#define H5Tclose HDF5Library::Get().H5Tclose
#define H5Tconvert HDF5Library::Get().H5Tconvert
#define H5Tcopy HDF5Library::Get().H5Tcopy
#define H5Tequal HDF5Library::Get().H5Tequal
#define H5Tget_class HDF5Library::Get().H5Tget_class
#define H5Tget_size HDF5Library::Get().H5Tget_size
#define H5Tis_variable_str HDF5Library::Get().H5Tis_variable_str
#define H5Tset_size HDF5Library::Get().H5Tset_size
#define H5check_version HDF5Library::Get().H5check_version
#define H5free_memory HDF5Library::Get().H5free_memory
#define H5open HDF5Library::Get().H5open
#define H5T_C_S1_g (*HDF5Library::Get().H5T_C_S1_g)
#define H5T_NATIVE_FLOAT_g (*HDF5Library::Get().H5T_NATIVE_FLOAT_g)
#define H5T_NATIVE_INT32_g (*HDF5Library::Get().H5T_NATIVE_INT32_g)
#define H5T_NATIVE_INT64_g (*HDF5Library::Get().H5T_NATIVE_INT64_g)
#define H5T_NATIVE_UINT16_g (*HDF5Library::Get().H5T_NATIVE_UINT16_g)
#define H5T_NATIVE_UINT32_g (*HDF5Library::Get().H5T_NATIVE_UINT32_g)
#define H5T_NATIVE_UINT8_g (*HDF5Library::Get().H5T_NATIVE_UINT8_g)
#endif
