/*
 * Rebuilds one touchable tile per narration of the current presentation. Each pass drops the old
 * tiles, makes fresh texture slots, then reads, flips and uploads each thumbnail, or falls back to
 * a shared picture. The tile's touch callback later restarts playback from that narration.
 */
#include "preview/presentationpreview.h"

#include "core.h"
#include "foundation/imagerender/imageobject.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
constexpr float kThumbnailWidth = 160.0f;
constexpr float kThumbnailHeight = 90.0f;
} // namespace

void PresentationPreview::Refresh()
{
    m_dirty = false;
    const PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;
    const PresentationFile presentation = presentations ? presentations->GetCurrentPresentation() : PresentationFile();
    const std::vector<PresentationFile::Narration>& narrations = presentation.narrations;
    // Done before the empty check, so the old tiles also go when there is no presentation or it
    // has no narrations.
    RemoveTiles(kKind);
    if (narrations.empty())
        return;
    ResetSlots(narrations.size());
    const std::shared_ptr<SB::Texture> fallback = FallbackTexture();
    Core* core = m_core;
    const std::string title = presentation.header.title;
    for (size_t i = 0; i < narrations.size(); ++i)
    {
        const SB::FileHandle& thumbnail = narrations[i].narrationThumbnail;
        Raster picture;
        if (thumbnail.Valid() && thumbnail.GetSize() != 0)
        {
            // The handle may have been read before, for instance by an earlier refresh, so reading
            // restarts at the beginning.
            thumbnail.Seek(0);
            SB::Read(thumbnail, picture);
        }
        // The recorded picture is stored bottom row first.
        Raster upright = picture.Valid() ? picture.MirrorY() : Raster();
        if (upright.Valid() && m_textures[i] && UploadRaster(*m_textures[i], upright))
        {
            m_sizes[i] = glm::vec2(kThumbnailWidth, kThumbnailHeight);
        }
        else
        {
            // Replacing the slot's own texture is harmless here, as every refresh that makes tiles
            // resets the slots first.
            m_textures[i] = fallback;
            m_sizes[i] = glm::vec2(kFallbackSide, kFallbackSide);
        }
        const int index = int(i);
        AddTile(m_textures[i], m_sizes[i], kKind, narrations[i].narrationName,
                [core, index, title](ImageObject&)
                {
                    if (NarrationPlayer* player = core->GetNarrationPlayer())
                        player->StopPlaying();
                    if (PresentationManager* manager = core->GetPresentationManager())
                    {
                        manager->StopPlaying();
                        manager->PlayPresentation(title, index);
                    }
                });
    }
}
