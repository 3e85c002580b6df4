#include "presentations/podium.h"

#include "core.h"
#include "foundation/imagearc/imagearc.h"
#include "foundation/imagerender/imagerender.h"
#include "preview/presentationpreview.h"

Podium::Podium(Core* core) : m_core(core), m_scenesPreview(std::make_unique<PresentationPreview>())
{
    m_slidesPreview = core ? core->GetPreview() : nullptr;
    m_scenesPreview->SetCore(core);
    m_scenesPreview->Init();
}

Podium::~Podium()
{
    if (m_core && m_core->GetPreview() == m_scenesPreview.get())
        m_core->SetPreview(m_slidesPreview);
}

Preview* Podium::GetScenesPreview() const
{
    return m_scenesPreview.get();
}

void Podium::SetMode(int mode)
{
    m_mode = mode;
    if (mode != kViewerMode && mode != kRecorderMode)
        return;
    const bool viewer = mode == kViewerMode;
    if (m_core)
    {
        Preview* preview = viewer ? static_cast<Preview*>(m_scenesPreview.get()) : m_slidesPreview;
        if (preview)
            m_core->SetPreview(preview);
        if (ImageRender* images = m_core->GetImageRender())
        {
            images->SetKindShown(viewer ? PresentationPreview::kKind : 0, true);
            images->SetKindShown(viewer ? 0 : PresentationPreview::kKind, false);
        }
        if (ImageArc* arc = m_core->GetImageArc())
            arc->ResetAngles();
    }
}
