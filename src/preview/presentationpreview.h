// PresentationPreview: the tiles of the current presentation's narrations (the podium's scenes).
// A narration's tile shows its thumbnail (the recording's preview picture, upright) at 160 x 90,
// or the fallback picture "defaultProjectThumbnail.pvr" at 106 x 106 when it has none. Touching
// a tile stops the narration player and the presentation and plays the presentation again from
// that narration. The tiles are images of kind 1; a refresh replaces every kind-1 image.
#pragma once

#include "preview/preview.h"

class PresentationPreview : public Preview
{
public:
    static constexpr int kKind = 1;

    void Refresh() override;
    bool IsSlides() const override { return false; }
};
