// SupplementalFileManager: the supplemental files shown with a project (images, traces,
// tables). The tracing subsystem builds it; so far it keeps its owner and shows nothing.
#pragma once

class Core;

class SupplementalFileManager
{
public:
    explicit SupplementalFileManager(Core* core) : m_core(core) {}
    SupplementalFileManager(const SupplementalFileManager&) = delete;
    SupplementalFileManager& operator=(const SupplementalFileManager&) = delete;

private:
    Core* m_core;
};
