// Podium: the presenter's stand in the presentation room. The presentation subsystem builds its
// model and its buttons; so far a podium is not shown, and it keeps its two modes and their
// previews: recorder mode (1) shows the slides (the preview Core created at start-up), viewer
// mode (0) the scenes of the current presentation (the podium's own presentation preview).
// Switching puts the mode's preview in Core (Core::SetPreview), shows that mode's image kind in
// the image display and hides the other's, and resets the image arc's angles.
//
// Ownership: Core keeps the slides preview, the podium its presentation preview; a podium that
// goes while its preview is Core's puts the slides preview back first.
#pragma once

#include <memory>

class Core;
class Preview;
class PresentationPreview;

class Podium
{
public:
    static constexpr int kViewerMode = 0;
    static constexpr int kRecorderMode = 1;

    explicit Podium(Core* core);
    ~Podium();
    Podium(const Podium&) = delete;
    Podium& operator=(const Podium&) = delete;

    bool GetIsShown() const { return false; }
    // 1 recorder, 0 viewer; other values are only stored.
    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    // The preview the podium shows in recorder mode (the slides); may be null.
    Preview* GetRecorderPreview() const { return m_slidesPreview; }
    // The preview the podium shows in viewer mode (the scenes).
    Preview* GetScenesPreview() const;

private:
    Core* m_core;
    int m_mode = kRecorderMode;
    Preview* m_slidesPreview = nullptr;
    std::unique_ptr<PresentationPreview> m_scenesPreview;
};
