// The icon of a tool's menu entry or button: the texture of that name, read as sRGB.
#pragma once

#include <memory>

#include "sbframework/sbtexture/sbtexturemanager.h"

inline std::shared_ptr<SB::Texture> Icon(const char* name)
{
    return SB::TextureManager::GetInstance()->GetTexture(name, true);
}
