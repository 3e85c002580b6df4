#include "projects/voxelproject/voxelproject.h"

#include "foundation/meshset/meshset.h"
#include "foundation/voxels/octreedriver.h"

// Defined here, where the owned driver's type is complete.
VoxelProject::VoxelProject() = default;
VoxelProject::~VoxelProject() = default;
