// Toolchain: the tools of both hands, assembled from "Toolchain.xml". The tool framework builds
// the tools; so far the chain keeps its owner and the usage reporter it is given, and holds no
// tools. The application holds it through a shared pointer that the menus and the screen saver
// share.
#pragma once

#include <memory>

class Core;
class UsageReporter;

class Toolchain : public std::enable_shared_from_this<Toolchain>
{
public:
    explicit Toolchain(Core* core) : m_core(core) {}
    Toolchain(const Toolchain&) = delete;
    Toolchain& operator=(const Toolchain&) = delete;

    // Builds the tools of both hands: none yet.
    void Init() {}
    void SetUsageReporter(UsageReporter* reporter) { m_usageReporter = reporter; }
    UsageReporter* GetUsageReporter() const { return m_usageReporter; }

private:
    Core* m_core;
    UsageReporter* m_usageReporter = nullptr;
};
