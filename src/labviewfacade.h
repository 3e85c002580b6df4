// Reader openers: free functions that construct a reader, open the given file or files with it
// and return a DataProvider holding it.
#pragma once

#include <string>
#include <vector>

#include "foundation/voxels/ireader.h"

// A TIFFReader over one file (its pages are the z planes). The reader's open errors
// (TIFFReader::TIFFException<0> and <4>) reach the caller.
DataProvider OpenTIFF(std::string path);
// A TIFFReader over a series: every file one time frame (filesHoldStacks, or multi-page
// files) or one z plane. The reader's open errors reach the caller.
DataProvider OpenTIFFs(std::vector<std::string> paths, bool filesHoldStacks);
// A JPEGReader over a series, one plane per file. The provider holds the reader also when
// the first file could not be read (the reader then has no planes).
DataProvider OpenJPEGs(std::vector<std::string> paths);
// An HDF5Reader over an Imaris file. The provider holds the reader also when the file could not
// be opened (the reader then has size (0, 0, 0); the reason is logged).
DataProvider OpenHDF5(std::string path);
// A DICOMReader over a series (Instance Number order, or image position without it). The
// provider holds the reader also when nothing could be opened (the reader then has size
// (0, 0, 0); the reason is logged).
DataProvider OpenDICOMs(std::vector<std::string> paths);
// A CZIReader over one file. The provider holds the reader also when the file did not open (the
// reader then has size (0, 0, 0); the reason is logged).
DataProvider OpenCZI(std::string path);
// A LIFReader over one file. The provider holds the reader also when the file did not open (the
// reader then has size (0, 0, 0); the reason is logged).
DataProvider OpenLIF(std::string path);
// An OlympusReader over a VSI or OIR file. The provider holds the reader also when the file did
// not open (the reader then has size (0, 0, 1); the reason is logged). Channels are read once
// named with SetIncludedChannels.
DataProvider OpenOlympus(std::string path);
