#include "multiplayer/multiplayerclient.h"

#include <mutex>
#include <set>

#include "logging.h"

namespace
{
// Logs once per item name that the installed client does not share it.
void NotShared(const char* item)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    if (reported.insert(item).second)
        Print(PRINT_WARNING, "Multi-user session: the shared item %s is not sent by this client", item);
}
} // namespace

void MultiplayerClient::UpdateProjectTransform(const glm::mat4&)
{
    NotShared("ProjectTransformation");
}

void MultiplayerClient::UpdateAttachedProjectTransform(const glm::mat4&)
{
    NotShared("AttachedProjectTransformation");
}

void MultiplayerClient::UpdateMultiTrackingSeries(const std::map<int, OnionTrackingManager::OnionPointSeries>&)
{
    NotShared("MultiTrackingSeries");
}

void MultiplayerClient::UpdateCountingPoints(const std::vector<CountingPointManager::ColorPoint>&)
{
    NotShared("CountingPoints");
}

void MultiplayerClient::UpdateCountingPointColorMap(const std::map<int, int>&)
{
    NotShared("CountingPointColorMap");
}

void MultiplayerClient::UpdateMultiTrackingHash(const std::string&)
{
    NotShared("MultiTrackingHash");
}

void MultiplayerClient::UpdateArrowDecorations(const std::vector<DecoratorToolManager::Arrow>&)
{
    NotShared("ArrowDecorations");
}

void MultiplayerClient::UpdateBoxDecorations(const std::vector<DecoratorToolManager::Box>&)
{
    NotShared("BoxDecorations");
}

void MultiplayerClient::UpdateAngleMeasurements(const std::vector<MeasuringToolManager::AngleAnchor>&)
{
    NotShared("AngleMeasurements");
}

void MultiplayerClient::UpdateLengthMeasurements(const std::vector<std::vector<MeasuringToolManager::Anchor>>&)
{
    NotShared("LengthMeasurements");
}

void MultiplayerClient::UpdateSurfaceTagOpacities(const std::map<std::string, float>&)
{
    NotShared("SurfaceTagOpacities");
}
