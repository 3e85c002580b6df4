// CorvailRelay: uploads zipped projects to the sharing service. The online subsystem builds the
// upload; so far the relay keeps the room manager it is given.
#pragma once

class RoomManager;

class CorvailRelay
{
public:
    CorvailRelay() = default;
    CorvailRelay(const CorvailRelay&) = delete;
    CorvailRelay& operator=(const CorvailRelay&) = delete;

    void SetRoomManager(RoomManager* rooms) { m_roomManager = rooms; }
    RoomManager* GetRoomManager() const { return m_roomManager; }

private:
    RoomManager* m_roomManager = nullptr;
};
