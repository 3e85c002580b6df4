/*
 * Shared machinery of the preview tiles: it refreshes them on demand, allocates their texture
 * slots, registers and removes their images, and uploads rasters into their textures. A derived
 * Refresh removes the tiles of its kind, fills the slots through UploadRaster and passes each
 * texture to AddTile. A tile is registered in both the object scene and the image display, and
 * RemoveTiles takes it out of both.
 */
#include "preview/preview.h"

#include "core.h"
#include "foundation/imagerender/imageobject.h"
#include "foundation/imagerender/imagerender.h"
#include "foundation/voxels/raster.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "logging.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
struct Format
{
    GLenum internal;
    GLenum pixels;
    GLenum type;
};

// The upload format of a raster's data type.
Format FormatOf(Raster::DataType type)
{
    // The 32-bit integer types go into unsigned integer textures, which GL requires to be paired
    // with the _INTEGER pixel formats and which a shader reads through an unsigned sampler. RGB8
    // and RGBA8 go into sRGB formats, so sampling returns linear values, while R8 and RG8 are
    // stored without that conversion.
    switch (type)
    {
    case Raster::R8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case Raster::R16: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT};
    case Raster::R32: return {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT};
    case Raster::RG8: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case Raster::RG16: return {GL_RG16, GL_RG, GL_UNSIGNED_SHORT};
    case Raster::RG32: return {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT};
    case Raster::RGB8: return {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE};
    case Raster::RGB16: return {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT};
    case Raster::RGB32: return {GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT};
    case Raster::RGBA8: return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case Raster::RGBA16: return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT};
    case Raster::RGBA32: return {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT};
    case Raster::RF: return {GL_R16F, GL_RED, GL_FLOAT};
    case Raster::RGF: return {GL_RG32F, GL_RG, GL_FLOAT};
    case Raster::RGBF: return {GL_RGB32F, GL_RGB, GL_FLOAT};
    case Raster::RGBAF: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case Raster::RHF: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case Raster::RGHF: return {GL_RG16F, GL_RG, GL_HALF_FLOAT};
    case Raster::RGBHF: return {GL_RGB16F, GL_RGB, GL_HALF_FLOAT};
    case Raster::RGBAHF: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    }
    // Reached only by a value outside the cases above.
    return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE};
}
} // namespace

Preview::~Preview() = default;

void Preview::Update(float)
{
    // While the preview is hidden the flag stays set, so several changes cost one rebuild once it
    // is shown. The derived Refresh must clear the flag, or the tiles would be rebuilt every
    // frame.
    if (m_shown && m_dirty)
        Refresh();
}

void Preview::ResetSlots(size_t n)
{
    // Drops the preview's references to the old textures. Without GL the slots stay null, so
    // callers test a slot before uploading into it.
    m_textures.assign(n, nullptr);
    m_sizes.assign(n, glm::vec2(0.0f));
    if (!SB::GLFunctionsLoaded())
        return;
    for (std::shared_ptr<SB::Texture>& texture : m_textures)
        texture = SB::Texture::Create();
}

void Preview::RemoveTiles(int kind) const
{
    ImageRender* images = m_core ? m_core->GetImageRender() : nullptr;
    if (!images)
        return;
    ObjectScene* scene = m_core->GetObjectScene();
    for (const ImageRender::Entry& entry : images->GetImagesOfKind(kind))
    {
        // The handle is reached through the image, so it leaves the scene before the image is
        // removed. Without a scene the images are still removed.
        if (scene && entry.image->GetInteractiveObject())
            scene->RemoveObject(entry.image->GetInteractiveObject());
        images->RemoveImage(entry.image);
    }
}

std::shared_ptr<ImageObject> Preview::AddTile(const std::shared_ptr<SB::Texture>& texture, const glm::vec2& size,
                                              int kind, const std::string& name,
                                              std::function<void(ImageObject&)> onTouch) const
{
    auto image = std::make_shared<ImageObject>();
    image->SetTexture(texture, size);
    image->SetKind(kind);
    image->SetName(name);
    image->SetIsInteractive(true);
    image->SetVisible(true);
    // The callback is stored in the image's own interactive object; a strong pointer captured
    // there would let the image keep itself alive after its removal.
    std::weak_ptr<ImageObject> weak = image;
    image->GetInteractiveObject()->SetOnReleaseCallback(
        [weak, onTouch = std::move(onTouch)]
        {
            // A tile removed by a later refresh, or a grab that dragged the arc, is no touch.
            const std::shared_ptr<ImageObject> touched = weak.lock();
            if (touched && touched->GetIsSelected() && onTouch)
                onTouch(*touched);
        });
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->AddObject(image->GetInteractiveObject());
    // The scene and the display are looked up separately, so with only one of them present the
    // tile is still added to that one. The image is returned in either case.
    if (ImageRender* images = m_core ? m_core->GetImageRender() : nullptr)
        images->AddImage(image);
    return image;
}

std::shared_ptr<SB::Texture> Preview::FallbackTexture()
{
    if (!SB::GLFunctionsLoaded())
        return nullptr;
    return SB::TextureManager::GetInstance()->GetTexture("defaultProjectThumbnail.pvr", true);
}

bool Preview::UploadRaster(SB::Texture& texture, const Raster& raster)
{
    const glm::ivec3 size = raster.GetSize();
    // On a false return from this check or the next the texture is untouched, and the caller can
    // show the fallback instead.
    if (!raster.Valid() || size.x <= 0 || size.y <= 0 || size.z != 1)
    {
        Print(PRINT_ERROR, "A preview picture of %d x %d x %d pixels is not uploaded: it is not one picture", size.x,
              size.y, size.z);
        return false;
    }
    if (!SB::GLFunctionsLoaded())
        return false;
    const Format format = FormatOf(raster.GetDataType());
    texture.Bind(0);
    // Scan lines are padded to 4 bytes (the raster's layout), which is GL's default alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A 5-pixel RGB8 row has 15 bytes of colour and 1 of padding, so GL steps 16 bytes to the next
    // one.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format.internal), size.x, size.y, 0, format.pixels, format.type,
                 raster.GetData());
    // Only level 0 exists, and GL's default minifying filter expects mipmaps, which would leave
    // the texture incomplete. The integer formats also require nearest filtering.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    texture.Unbind();
    // The direct GL call bypasses the texture object, so its recorded size is brought in line by
    // hand.
    texture.m_width = size.x;
    texture.m_height = size.y;
    return true;
}
