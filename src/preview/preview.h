// Preview: a row of picture tiles that the user can touch in the scene. The presentation preview
// (presentationpreview.h) shows the narrations ("scenes") of the current presentation, the
// slides preview (slidespreview.h) the active supplemental files. Each tile is an image object
// of the image display (kind 1 for scenes, 0 for slides), placed on the image arc and made
// touchable through the object scene; touching a tile plays the presentation from that narration
// or shows that slide. A touch counts only when the image still exists and its selection flag is
// set (the image arc clears it when the grab turned the arc: a drag is not a touch).
//
// Core holds the current preview (Core::GetPreview): it creates the slides preview at start-up;
// the podium creates the presentation preview and puts one or the other in place as it changes
// between its recorder and viewer modes. The owner builds a preview, gives it the core, calls
// Init once, and the application calls Update of the core's preview every frame; whoever
// changes what a preview shows sets its dirty flag, and the tiles are rebuilt at the first update
// in which the preview is shown.
//
// Uploads (UploadRaster): level 0 of a 2-D texture of the raster's size, nearest filtering and
// clamp-to-edge wrapping, with the format of the raster's data type (8-bit colour types in sRGB);
// the pixel type follows the data type too (unsigned byte, unsigned short, unsigned int, half or
// float), so no type is read with the wrong element size.
//
// Threads: the frame-loop thread, with the GL context current.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

class Core;
class ImageObject;
class Raster;
namespace SB
{
class Texture;
}

class Preview
{
public:
    Preview() = default;
    virtual ~Preview();
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    void SetCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // Shows the next / the previous item (slides only).
    virtual void Next() {}
    virtual void Previous() {}
    // Rebuilds the tiles; clears the dirty flag.
    virtual void Refresh() = 0;
    // Per frame: a shown preview that is dirty is refreshed.
    virtual void Update(float dt);
    // Once after construction.
    virtual void Init() { Refresh(); }
    // Whether this is the slides preview (the image arc lays slides out differently).
    virtual bool IsSlides() const = 0;

    void SetShown(bool shown) { m_shown = shown; }
    bool GetShown() const { return m_shown; }
    void SetDirty(bool dirty) { m_dirty = dirty; }
    bool GetDirty() const { return m_dirty; }
    const std::vector<std::shared_ptr<SB::Texture>>& GetTextures() const { return m_textures; }
    const std::vector<glm::vec2>& GetSizes() const { return m_sizes; }

    // Uploads the raster into level 0 of texture (see the header comment); false (logged) for a
    // raster that is not a valid 2-D picture, and without GL.
    static bool UploadRaster(SB::Texture& texture, const Raster& raster);

protected:
    // Size of a tile that shows the fallback picture.
    static constexpr float kFallbackSide = 106.0f;

    // textures and sizes get n slots, each with a new texture (none without GL).
    void ResetSlots(size_t n);
    // Takes every image of that kind out of the object scene and the image display.
    void RemoveTiles(int kind) const;
    // A new touchable, visible tile of that kind in the object scene and the image display;
    // onTouch runs when its handle is let go while the image exists and is selected.
    std::shared_ptr<ImageObject> AddTile(const std::shared_ptr<SB::Texture>& texture, const glm::vec2& size, int kind,
                                         const std::string& name, std::function<void(ImageObject&)> onTouch) const;
    // "defaultProjectThumbnail.pvr" (loaded once by the texture manager); null without GL.
    static std::shared_ptr<SB::Texture> FallbackTexture();

    Core* m_core = nullptr;
    bool m_shown = false;
    bool m_dirty = false;
    std::vector<std::shared_ptr<SB::Texture>> m_textures;
    std::vector<glm::vec2> m_sizes;
};
