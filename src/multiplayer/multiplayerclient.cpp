#include "multiplayer/multiplayerclient.h"

#include "logging.h"

void MultiplayerClient::ReportItemNotCarried(const char* item)
{
    if (!m_itemsReported.insert(item).second)
        return;
    Print(PRINT_WARNING, "MultiplayerClient: the shared item %s is not carried by this client; it is not sent",
          item);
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
