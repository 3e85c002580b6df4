// The module's integer constants. Values come from the engine's own enumerations and
// constants wherever the engine has them, so the module can never disagree with the engine.
//
// Some enumerations belong to classes the module does not wrap yet. When a file wraps such a
// class with its enumeration (SWIG then makes the same names, `Raster_R8`, `IFile_FILE_READ`,
// `Location_Resources`, `DirectoryDescription_TIFF`, ...), it drops the matching lines here.
// `LibraryEntry_*` come with the LibraryEntry class (libraryentries.i), `SHARED_PTR_DISOWN`
// with SWIG's shared-pointer support.

%{
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/raster.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/projecthelpers.h"
#include "projectfileio/projectpath.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
%}

// Value representations of DICOM data elements, as the DICOM reader classifies them (the
// reader keeps its enumeration of them to itself).
%constant int TYPE_AE = 0;
%constant int TYPE_AS = 1;
%constant int TYPE_AT = 2;
%constant int TYPE_CS = 3;
%constant int TYPE_DA = 4;
%constant int TYPE_DS = 5;
%constant int TYPE_DT = 6;
%constant int TYPE_FL = 7;
%constant int TYPE_FD = 8;
%constant int TYPE_IS = 9;
%constant int TYPE_LO = 10;
%constant int TYPE_LT = 11;
%constant int TYPE_OB = 12;
%constant int TYPE_OW = 13;
%constant int TYPE_OF = 14;
%constant int TYPE_PN = 15;
%constant int TYPE_SH = 16;
%constant int TYPE_SL = 17;
%constant int TYPE_SQ = 18;
%constant int TYPE_SS = 19;
%constant int TYPE_ST = 20;
%constant int TYPE_TM = 21;
%constant int TYPE_UI = 22;
%constant int TYPE_UL = 23;
%constant int TYPE_US = 24;
%constant int TYPE_UT = 25;
%constant int TYPE_UN = 26;
%constant int TYPE_Implicit = 27;

// Kinds of image files and series that directory inspection recognises.
%constant int DirectoryDescription_Invalid = DirectoryDescription::Invalid;
%constant int DirectoryDescription_Imaris = DirectoryDescription::Imaris;
%constant int DirectoryDescription_DICOM = DirectoryDescription::DICOM;
%constant int DirectoryDescription_TIFF = DirectoryDescription::TIFF;
%constant int DirectoryDescription_PNG = DirectoryDescription::PNG;
%constant int DirectoryDescription_JPEG = DirectoryDescription::JPEG;
%constant int DirectoryDescription_BMP = DirectoryDescription::BMP;
%constant int DirectoryDescription_VSI = DirectoryDescription::VSI;
%constant int DirectoryDescription_OIR = DirectoryDescription::OIR;
%constant int DirectoryDescription_ND2 = DirectoryDescription::ND2;
%constant int DirectoryDescription_CZI = DirectoryDescription::CZI;
%constant int DirectoryDescription_LIF = DirectoryDescription::LIF;
%constant int DirectoryDescription_Null = DirectoryDescription::Null;

// Key buffer size of the project metadata store.
%constant int MAX_KEY = ProjectIO::MAX_KEY;

// Component types and channel counts of projects and readers.
%constant int UINT8 = ProjectIO::UINT8;
%constant int UINT16 = ProjectIO::UINT16;
%constant int UINT32 = ProjectIO::UINT32;
%constant int HALF_FLOAT = ProjectIO::HALF_FLOAT;
%constant int FLOAT = ProjectIO::FLOAT;
%constant int SingleChannel = ProjectIO::SingleChannel;
%constant int TwoChannels = ProjectIO::TwoChannels;
%constant int ThreeChannels = ProjectIO::ThreeChannels;
%constant int FourChannels = ProjectIO::FourChannels;

// The block file's version, flags and markers.
%constant int IO_VERSION = ProjectIO::IO_VERSION;
%constant int IO_VERSION_MASK = ProjectIO::IO_VERSION_MASK;
%constant int IO_FLAGS_MASK = ProjectIO::IO_FLAGS_MASK;
%constant int IO_SIGNED = ProjectIO::IO_SIGNED;
%constant int HAS_EMBEDDED_VXM = ProjectIO::HAS_EMBEDDED_VXM;
%constant int HAS_FULL_HASH = ProjectIO::HAS_FULL_HASH;
%constant int IO_SELF_SIGNED = ProjectIO::IO_SELF_SIGNED;
%constant int IO_INDEX_TABLE_DONE = ProjectIO::IO_INDEX_TABLE_DONE;
%constant int IO_MAGIC_INT = ProjectIO::IO_MAGIC_INT;

// States of a project.
%constant int PS_INVALID = ProjectIO::PS_INVALID;
%constant int PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_VOXARIA = ProjectIO::PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_VOXARIA;
%constant int PS_CONVERSION_WAS_INTERRUPTED = ProjectIO::PS_CONVERSION_WAS_INTERRUPTED;
%constant int PS_CONVERTING = ProjectIO::PS_CONVERTING;
%constant int PS_CONVERSION_DONE = ProjectIO::PS_CONVERSION_DONE;
%constant int PS_VALID = ProjectIO::PS_VALID;

// Voxel formats of rasters.
%constant int Raster_R8 = Raster::R8;
%constant int Raster_R16 = Raster::R16;
%constant int Raster_R32 = Raster::R32;
%constant int Raster_RG8 = Raster::RG8;
%constant int Raster_RG16 = Raster::RG16;
%constant int Raster_RG32 = Raster::RG32;
%constant int Raster_RGB8 = Raster::RGB8;
%constant int Raster_RGB16 = Raster::RGB16;
%constant int Raster_RGB32 = Raster::RGB32;
%constant int Raster_RGBA8 = Raster::RGBA8;
%constant int Raster_RGBA16 = Raster::RGBA16;
%constant int Raster_RGBA32 = Raster::RGBA32;
%constant int Raster_RF = Raster::RF;
%constant int Raster_RGF = Raster::RGF;
%constant int Raster_RGBF = Raster::RGBF;
%constant int Raster_RGBAF = Raster::RGBAF;
%constant int Raster_RHF = Raster::RHF;
%constant int Raster_RGHF = Raster::RGHF;
%constant int Raster_RGBHF = Raster::RGBHF;
%constant int Raster_RGBAHF = Raster::RGBAHF;

// Open modes of files.
%constant int IFile_FILE_READ = SB::IFile::FILE_READ;
%constant int IFile_FILE_WRITE = SB::IFile::FILE_WRITE;
%constant int IFile_FILE_APPEND = SB::IFile::FILE_APPEND;
%constant int IFile_FILE_APPEND_PLUS = SB::IFile::FILE_APPEND_PLUS;
%constant int IFile_FILE_READ_UPDATE = SB::IFile::FILE_READ_UPDATE;
%constant int IFile_FILE_WRITE_UPDATE = SB::IFile::FILE_WRITE_UPDATE;
%constant int IFile_FILE_APPEND_UPDATE = SB::IFile::FILE_APPEND_UPDATE;

// Locations that file paths are resolved against.
%constant int Location_Resources = SB::Location::Resources;
%constant int Location_RoamingAppData = SB::Location::RoamingAppData;
%constant int Location_LocalAppData = SB::Location::LocalAppData;
%constant int Location_UserPictures = SB::Location::UserPictures;
%constant int Location_UserVideos = SB::Location::UserVideos;
%constant int Location_ProgramData = SB::Location::ProgramData;
%constant int Location_ProgramFiles = SB::Location::ProgramFiles;
%constant int Location_Documents = SB::Location::Documents;
%constant int Location_Temp = SB::Location::Temp;
%constant int Location_WorkingDir = SB::Location::WorkingDir;
%constant int Location_UserMusic = SB::Location::UserMusic;

%include <std_shared_ptr.i>
