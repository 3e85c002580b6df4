#include "presentations/roommanager.h"

#include "logging.h"

SB::SceneNode* RoomManager::GetNode()
{
    Print(PRINT_WARNING, "RoomManager::GetNode: the presentation room is not available in this build");
    return nullptr;
}
