// ImageRender: the list of every ImageObject in the scene with its kind, which kinds are shown,
// and the drawing of the visible images as textured planes through Core's geometry renderer.
//
// Kinds: 0 and 1 are the two image categories the presentation podium switches between, 2 the
// drone camera's screen. The shown-kind list starts as [2]. Images are drawn only while a headset
// is in use (VRSelector::ShouldUseVirtualDisplay): on the desktop nothing is drawn.
//
// Drawing an image (Update), with P its position, c0..c3 the x, y, z of its transform's columns,
// s its scale, (w, h) its size and m = max(w, h): the quad is W = 0.1 s w / m wide and
// H = 0.1 s h / m high, with base = P + c3 + 0.1 c1 its corners are
//   A = base - W/2 c0 - 0.1 s c2,       B = base + W/2 c0 - 0.1 s c2,
//   E = base - W/2 c0 + (H - 0.1 s) c2, F = base + W/2 c0 + (H - 0.1 s) c2,
// one textured plane from A along A-B and A-E; a highlighted image gets an orange outline
// (255, 153, 5). Its handle, when it has one, is sized (0.1 w / m, 0.02 - 0.1 (1 - h / m), 0.1)
// and placed at A with the transform's axes. An image without a size is not drawn.
//
// Created by Core after the capture manager (Core::GetImageRender); the application update calls
// Update once per frame, right after ImageArc::Update. Frame-loop thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Core;
class ImageObject;

class ImageRender
{
public:
    struct Entry
    {
        int kind = 0; // the image's kind when it was added
        std::shared_ptr<ImageObject> image;
    };
    // The outline colour of a highlighted image.
    static constexpr int kHighlightColour[3] = {255, 153, 5};

    explicit ImageRender(Core* core);
    ~ImageRender();
    ImageRender(const ImageRender&) = delete;
    ImageRender& operator=(const ImageRender&) = delete;

    // Appends {the image's kind, the image}.
    void AddImage(std::shared_ptr<ImageObject> image);
    // Removes the first entry holding image (the others keep their order).
    void RemoveImage(const std::shared_ptr<ImageObject>& image);
    // The entries whose kind is shown, in list order; kind 2 only when includeKind2.
    std::vector<Entry> GetShownImages(bool includeKind2) const;
    std::vector<Entry> GetImagesOfKind(int kind) const;
    std::vector<std::string> GetImageNames() const;
    // The first shown kind when one is shown, else the second.
    int GetCurrentKind() const;
    const std::vector<int>& GetShownKinds() const { return m_shownKinds; }
    // Kind 3: every image but those of kind 2 is hidden, the list stays. Another kind k: shown,
    // it joins the list (when not in it) and its images become visible while those of the other
    // kinds but 2 are hidden; not shown, it leaves the list and its images are hidden (nothing
    // when it was not in the list).
    void SetKindShown(int kind, bool shown);
    // With n entries: i + 1 < n highlights entry i + 1 alone; i + 1 == n clears every highlight;
    // otherwise nothing changes.
    void HighlightImage(int index);
    void ClearHighlights();
    // Draws the visible images of the shown kinds while a headset is in use (dt is unused).
    void Update(float dt);

    const std::vector<Entry>& GetEntries() const { return m_images; }

private:
    Core* m_core;
    std::vector<Entry> m_images;
    std::vector<int> m_shownKinds{2};
};
