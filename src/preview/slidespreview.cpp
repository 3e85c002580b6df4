/*
 * Shows the active supplemental files as touchable tiles and moves the current slide position
 * forwards and backwards. Refresh reads each file as a picture, going through a temporary PNG for
 * cards, and uploads it or shows the fallback. Touching a tile and stepping with Next or Previous
 * both set the slide index in the supplemental file manager and move the highlight.
 */
#include "preview/slidespreview.h"

#include "cards/cardmanager.h"
#include "cards/cardrecord.h"
#include "core.h"
#include "datalibraries/libraryfiles.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/imagerender/imageobject.h"
#include "foundation/imagerender/imagerender.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "foundation/voxels/pngreader.h"
#include "foundation/voxels/raster.h"
#include "logging.h"
#include "misc/base64.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
// Where a card's thumbnail is put to be read as a picture.
constexpr const char* kCardThumbnailFile = "_vxcPreviewThumbnail.png";

size_t ActiveFileCount(const Core* core)
{
    const SupplementalLibrary* library = core ? core->GetSupplementalLibrary() : nullptr;
    return library ? library->GetActiveFilesList().size() : 0;
}
} // namespace

Raster SlidesPreview::ReadPicture(const std::string& libraryPath) const
{
    std::string path = SB::FileSystem::GetAbsolutePath(libraryPath, SB::Location::ProgramData).string();
    // The text is searched for anywhere in the path, not only at its end.
    if (path.find(".vxc") != std::string::npos)
    {
        const CardRecord card = CardManager::GetSupplementalCard(path);
        const std::string png = Base64Decode(card.m_imageDataThumbnail);
        // All cards share this one file, so each thumbnail must be read back before the next card
        // is saved; ReadPicture does both in one call.
        if (!LibraryFiles::SaveFile(kCardThumbnailFile, png, SB::Location::ProgramData, "card thumbnail"))
            return Raster();
        path = SB::FileSystem::GetAbsolutePath(kCardThumbnailFile, SB::Location::ProgramData).string();
    }
    PNGReader reader;
    if (!reader.OpenFiles({path}))
        return Raster();
    return reader.ReadBlock(glm::ivec3(0), reader.GetSize(), 0);
}

void SlidesPreview::Refresh()
{
    m_dirty = false;
    const SupplementalLibrary* library = m_core ? m_core->GetSupplementalLibrary() : nullptr;
    const SupplementalLibrary::PathList files = library ? library->GetActiveFilesList() : SupplementalLibrary::PathList();
    RemoveTiles(kKind);
    if (files.empty())
        return;
    // With an unchanged count the textures are reused and their contents uploaded anew; only a
    // different count allocates new ones.
    if (files.size() != m_textures.size())
        ResetSlots(files.size());
    std::shared_ptr<SB::Texture> fallback;
    Core* core = m_core;
    for (size_t i = 0; i < files.size(); ++i)
    {
        const Raster picture = ReadPicture(files[i].string());
        const glm::ivec3 size = picture.GetSize();
        std::shared_ptr<SB::Texture> texture = m_textures[i];
        if (texture && picture.Valid() && size.z == 1 && UploadRaster(*texture, picture))
        {
            m_sizes[i] = glm::vec2(float(size.x), float(size.y));
        }
        else
        {
            Print(PRINT_WARNING, "The slide \"%s\" is shown by the fallback picture: it cannot be read as a picture",
                  files[i].string().c_str());
            // Looked up at most once per refresh when it is available, and not at all if every
            // slide can be read.
            if (!fallback)
                fallback = FallbackTexture();
            // The slot keeps its own texture for the next refresh; the tile shows the fallback.
            texture = fallback;
            m_sizes[i] = glm::vec2(kFallbackSide, kFallbackSide);
        }
        const int index = int(i);
        AddTile(texture, m_sizes[i], kKind, files[i].string(),
                [core, index](ImageObject& image)
                {
                    if (SupplementalFileManager* supplemental = core->GetSupplementalFileManager())
                        supplemental->SetSlideIndex(index);
                    // Clearing comes first, since it would otherwise remove the highlight the
                    // touched tile is about to get.
                    if (ImageRender* images = core->GetImageRender())
                        images->ClearHighlights();
                    image.SetHighlighted(true);
                });
    }
}

void SlidesPreview::ShowPosition(int index)
{
    // The index is passed on unchecked; Next and Previous keep it within 0 to the file count,
    // inclusive.
    if (SupplementalFileManager* supplemental = m_core ? m_core->GetSupplementalFileManager() : nullptr)
        supplemental->SetSlideIndex(index);
    if (ImageRender* images = m_core ? m_core->GetImageRender() : nullptr)
        images->HighlightImage(index);
}

void SlidesPreview::Next()
{
    const SupplementalFileManager* supplemental = m_core ? m_core->GetSupplementalFileManager() : nullptr;
    if (!supplemental)
        return;
    const int n = int(ActiveFileCount(m_core));
    // There are n + 1 positions: one per file plus position n after the last. With 3 files, 2 goes
    // to 3 and 3 wraps to 0. C++ remainders keep the sign of the dividend, so adding n + 1 and
    // reducing again brings a negative index into range. With no files the result is 0.
    ShowPosition(((supplemental->GetSlideIndex() + 1) % (n + 1) + (n + 1)) % (n + 1));
}

void SlidesPreview::Previous()
{
    const SupplementalFileManager* supplemental = m_core ? m_core->GetSupplementalFileManager() : nullptr;
    if (!supplemental)
        return;
    const int n = int(ActiveFileCount(m_core));
    // Adding n is one step back modulo n + 1, without going below zero from position 0. With 3
    // files, 0 goes to 3, and 2 gives 5 % 4 = 1.
    ShowPosition(((supplemental->GetSlideIndex() + n) % (n + 1) + (n + 1)) % (n + 1));
}
