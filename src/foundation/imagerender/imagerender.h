// ImageRender: pictures of the project rendered for images and thumbnails. The annotation subsystem builds it; so far it keeps
// its owner.
#pragma once

class Core;

class ImageRender
{
public:
    explicit ImageRender(Core* core) : m_core(core) {}
    ImageRender(const ImageRender&) = delete;
    ImageRender& operator=(const ImageRender&) = delete;

private:
    Core* m_core;
};
