// Preview: the small rendered preview of a project or a card. The media subsystem builds the
// rendering; so far it keeps its owner.
#pragma once

class Core;

class Preview
{
public:
    Preview() = default;
    virtual ~Preview() = default;
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    void SetCore(Core* core) { m_core = core; }
    Core* GetCore() const { return m_core; }
    // Creates the preview's render target and programs: nothing yet.
    virtual void Init() {}
    // Whether the image arc turns its images' third axis around and sits them 0.1 (rather than
    // 0.3) along its turning axis: true for this default preview, false for the podium's
    // player-mode preview.
    virtual bool FlipsImageArc() const { return true; }
    // Makes the preview rebuild its slide pictures at its next update.
    void SetNeedsRebuild(bool needsRebuild) { m_needsRebuild = needsRebuild; }
    bool GetNeedsRebuild() const { return m_needsRebuild; }

private:
    Core* m_core = nullptr;
    bool m_needsRebuild = false;
};
