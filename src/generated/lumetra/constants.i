// The module's integer constants that belong to no wrapped enumeration. Values come from the
// engine's own constants wherever the engine has them, so the module can never disagree with
// the engine.
//
// The enumerations make the other constants where they are wrapped: `Raster_*`, `UINT8` ...
// `FLOAT` and `SingleChannel` ... `FourChannels` (rasters.i), `PS_*` (projects.i),
// `DirectoryDescription_*` (conversion.i), `IFile_*` and `Location_*` (files.i), `LibraryEntry_*`
// (libraryentries.i); `SHARED_PTR_DISOWN` comes with SWIG's shared-pointer support.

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

// Key buffer size of the project metadata store.
%constant int MAX_KEY = ProjectIO::MAX_KEY;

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

%include <std_shared_ptr.i>
