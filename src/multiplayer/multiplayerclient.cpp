#include "multiplayer/multiplayerclient.h"

#include "logging.h"

void MultiplayerClient::ReportItemNotCarried(const char* item)
{
    if (!m_itemsReported.insert(item).second)
        return;
    Print(PRINT_WARNING, "MultiplayerClient: the shared item %s is not carried by this client; it is not sent",
          item);
}

void MultiplayerClient::UpdateOpenedProject(const std::string&)
{
    ReportItemNotCarried("OpenedProject");
}

void MultiplayerClient::UpdateAttachedProject(const std::string&)
{
    ReportItemNotCarried("AttachedProject");
}

void MultiplayerClient::UpdateShaderRenderID(int)
{
    ReportItemNotCarried("ShaderRenderID");
}

void MultiplayerClient::UpdateAttachedShaderRenderID(int)
{
    ReportItemNotCarried("AttachedShaderRenderID");
}

void MultiplayerClient::UpdateNewColorPalette(const std::string&)
{
    ReportItemNotCarried("PaletteHash");
}

void MultiplayerClient::UpdateNewAttachedColorPalette(const std::string&)
{
    ReportItemNotCarried("AttachedPaletteHash");
}

void MultiplayerClient::UpdateRasterPalette(const Raster&)
{
    ReportItemNotCarried("PaletteRaster");
}

void MultiplayerClient::UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>&)
{
    ReportItemNotCarried("TransferFunctionColors");
}

void MultiplayerClient::UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>&)
{
    ReportItemNotCarried("TransferFunctionOpacity");
}

void MultiplayerClient::UpdateProjectTransform(const glm::mat4&)
{
    ReportItemNotCarried("ProjectTransformation");
}

void MultiplayerClient::UpdateAttachedProjectTransform(const glm::mat4&)
{
    ReportItemNotCarried("AttachedProjectTransformation");
}

void MultiplayerClient::UpdateCountingPoints(const std::vector<CountingPointManager::ColorPoint>&)
{
    ReportItemNotCarried("CountingPoints");
}

void MultiplayerClient::UpdateCountingPointColorMap(const std::map<int, int>&)
{
    ReportItemNotCarried("CountingPointColorMap");
}

void MultiplayerClient::UpdateCountingPointUniqueID(int)
{
    ReportItemNotCarried("CountingPointUniqueID");
}

void MultiplayerClient::UpdateMultiTrackingHash(const std::string&)
{
    ReportItemNotCarried("MultiTrackingHash");
}

void MultiplayerClient::UpdateMultiTrackingSeries(const std::map<int, OnionTrackingManager::OnionPointSeries>&)
{
    ReportItemNotCarried("MultiTrackingSeries");
}

void MultiplayerClient::UpdateArrowDecorations(const std::vector<DecoratorToolManager::Arrow>&)
{
    ReportItemNotCarried("ArrowDecorations");
}

void MultiplayerClient::UpdateBoxDecorations(const std::vector<DecoratorToolManager::Box>&)
{
    ReportItemNotCarried("BoxDecorations");
}

void MultiplayerClient::UpdateAngleMeasurements(const std::vector<MeasuringToolManager::AngleAnchor>&)
{
    ReportItemNotCarried("AngleMeasurements");
}

void MultiplayerClient::UpdateLengthMeasurements(const std::vector<std::vector<MeasuringToolManager::Anchor>>&)
{
    ReportItemNotCarried("LengthMeasurements");
}

void MultiplayerClient::UpdateSurfaceTagOpacities(const std::map<std::string, float>&)
{
    ReportItemNotCarried("SurfaceTagOpacities");
}

void MultiplayerClient::UpdateSurfaceGlobalOpacity(float)
{
    ReportItemNotCarried("SurfaceGlobalOpacity");
}

void MultiplayerClient::UpdateMeshTransforms(const std::map<std::string, glm::mat4>&)
{
    ReportItemNotCarried("IndependentMeshTransforms");
}

void MultiplayerClient::UpdateColorMatrix(const glm::ivec4&)
{
    ReportItemNotCarried("ColorMatrix");
}

void MultiplayerClient::UpdateAttachedColorMatrix(const glm::ivec4&)
{
    ReportItemNotCarried("AttachedColorMatrix");
}

void MultiplayerClient::UpdateTimepointID(int)
{
    ReportItemNotCarried("TimepointID");
}

void MultiplayerClient::UpdateAttachedTimepointID(int)
{
    ReportItemNotCarried("AttachedTimepointID");
}

void MultiplayerClient::UpdateIsMoviePlaying(bool)
{
    ReportItemNotCarried("IsMoviePlaying");
}

void MultiplayerClient::UpdateIsAttachedMoviePlaying(bool)
{
    ReportItemNotCarried("IsAttachedMoviePlaying");
}

void MultiplayerClient::UpdateFrameHz(uint8_t)
{
    ReportItemNotCarried("FrameHz");
}

void MultiplayerClient::UpdateAttachedFrameHz(uint8_t)
{
    ReportItemNotCarried("AttachedFrameHz");
}

void MultiplayerClient::UpdateRotationPoint(const glm::vec3&)
{
    ReportItemNotCarried("RotationPoint");
}

void MultiplayerClient::UpdateRotationDirection(const glm::vec3&)
{
    ReportItemNotCarried("RotationDirection");
}

void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>&, bool, bool)
{
    ReportItemNotCarried("ROI");
}

void MultiplayerClient::UpdateRoiMask(const MaskStroke&)
{
    ReportItemNotCarried("MaskStrokes");
}

void MultiplayerClient::UpdateSupplementalImage(const std::string&, SB::FileHandle)
{
    ReportItemNotCarried("SupplementalImage");
}
