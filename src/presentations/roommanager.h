// RoomManager: the virtual presentation room. The presentation subsystem builds the room, its
// scene and its text board; so far there is no room: GetNode reports that and returns null.
#pragma once

class Core;
namespace SB
{
class SceneNode;
}

class RoomManager
{
public:
    RoomManager() = default;
    RoomManager(const RoomManager&) = delete;
    RoomManager& operator=(const RoomManager&) = delete;

    void Init(Core* core) { m_core = core; }
    // The room's scene node; null (logged) while rooms are not available.
    SB::SceneNode* GetNode();

private:
    Core* m_core = nullptr;
};
