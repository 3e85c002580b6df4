// DDEHandler: launch requests from other programs (open a shared project, join a private
// server), received on a local socket. The online subsystem builds the listener; so far Init
// and Free have nothing to register or unregister and no request ever arrives.
#pragma once

class Core;

class DDEHandler
{
public:
    explicit DDEHandler(Core* core) : m_core(core) {}
    DDEHandler(const DDEHandler&) = delete;
    DDEHandler& operator=(const DDEHandler&) = delete;

    // Registers the launch service.
    void Init() {}
    // Unregisters the launch service of the process.
    static void Free() {}

private:
    Core* m_core;
};
