#include "keyframes/keyframemanager.h"

#include "logging.h"

std::shared_ptr<ITrack> KeyFrameManager::GetKeyFrameTrack(int index)
{
    Print(PRINT_WARNING, "KeyFrameManager::GetKeyFrameTrack(%d): key-frame tracks are not available in this build",
          index);
    return nullptr;
}
