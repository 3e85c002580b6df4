// ImageArc: the arc of images shown around the user. The annotation subsystem builds it; so far it keeps
// its owner.
#pragma once

class Core;

class ImageArc
{
public:
    explicit ImageArc(Core* core) : m_core(core) {}
    ImageArc(const ImageArc&) = delete;
    ImageArc& operator=(const ImageArc&) = delete;

private:
    Core* m_core;
};
