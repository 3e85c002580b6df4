#include "projectfileio/projectimplinterface.h"

namespace ProjectIO
{
Raster ProjectImplInterface::GetBlock(int frame, int node, bool load)
{
    return GetBlock(frame, node, load, [] { return true; });
}

glm::vec3 ProjectImplInterface::GetVoxelSize()
{
    return m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

glm::vec3 ProjectImplInterface::GetProjectDimensions(glm::vec3 voxelSize) const
{
    const int height = GetPyramidHeight();
    const float scale = height >= 0 && height < 31 ? float(1u << height) : 0.0f;
    return scale * glm::vec3(GetBlockSize()) * voxelSize;
}
} // namespace ProjectIO
