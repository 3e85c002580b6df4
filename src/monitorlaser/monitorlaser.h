// MonitorLaser: the ray drawn from a headset controller to the desktop pointer. The window-input
// work builds its update and drawing; so far it keeps its owner.
#pragma once

class Core;

class MonitorLaser
{
public:
    explicit MonitorLaser(Core* core) : m_core(core) {}
    MonitorLaser(const MonitorLaser&) = delete;
    MonitorLaser& operator=(const MonitorLaser&) = delete;

private:
    Core* m_core;
};
