// ScreenSaver: the idle attract mode (exhibit mode). The VR interface subsystem builds it; so
// far it keeps its owner and the shared tool chain, and is never on.
#pragma once

#include <memory>

class Core;
class Toolchain;

class ScreenSaver
{
public:
    explicit ScreenSaver(Core* core) : m_core(core) {}
    ScreenSaver(const ScreenSaver&) = delete;
    ScreenSaver& operator=(const ScreenSaver&) = delete;

    void SetToolchain(std::shared_ptr<Toolchain> toolchain) { m_toolchain = std::move(toolchain); }
    const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }
    bool GetIsScreenSaverOn() const { return false; }

private:
    Core* m_core;
    std::shared_ptr<Toolchain> m_toolchain;
};
