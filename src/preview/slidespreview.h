// SlidesPreview: the tiles of the supplemental library's active files (the slides), each at the
// size of its picture: a PNG file's picture, or for a card file (".vxc") the thumbnail stored in
// the card, written to "_vxcPreviewThumbnail.png" in the program-data folder and read from there
// (the one file serves every card in turn). A file that cannot be read as a picture shows the
// fallback picture "defaultProjectThumbnail.pvr" at 106 x 106. Touching a tile shows that slide
// and highlights it. Next and Previous walk the n + 1 positions of the slide show (the last one
// shows no slide). The tiles are images of kind 0; a refresh replaces every kind-0 image and
// keeps the textures when the number of files has not changed.
#pragma once

#include <string>

#include "preview/preview.h"

class Raster;

class SlidesPreview : public Preview
{
public:
    static constexpr int kKind = 0;

    void Next() override;
    void Previous() override;
    void Refresh() override;
    bool IsSlides() const override { return true; }

private:
    // The picture of the active file at libraryPath; an invalid raster when it cannot be read.
    Raster ReadPicture(const std::string& libraryPath) const;
    // Goes to slide position index (0 to n; n shows none).
    void ShowPosition(int index);
};
