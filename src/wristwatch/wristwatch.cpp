/*
 * Loads a small model and ten digit textures, then keeps the model placed and its digits current.
 * Init has to come first: until it has loaded a model, SetTransform, ShowDigit and Draw return
 * without effect. SetHMDType stores an offset that takes effect at the next SetTransform, and
 * UpdateTime compares the clock with the last hour and minute it stored, passing changed digits to
 * ShowDigit.
 */
#include "wristwatch/wristwatch.h"

#include <ctime>
#include <string>

#include "core.h"
#include "logging.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
constexpr const char* kModel = "models/Wristwatch/Wristwatch.bdae";

glm::ivec2 LocalTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min};
}
} // namespace

Wristwatch::Wristwatch(Core* core) : m_core(core), m_renderQueue(std::make_unique<SB::RenderQueue>()) {}

// Defined here, where SceneNode and RenderQueue are complete types; the header only declares them,
// and unique_ptr needs the full type to delete its object.
Wristwatch::~Wristwatch() = default;

void Wristwatch::Init()
{
    // Sized before the GL check, so GetDigitTextures has ten entries even without GL, all null
    // then.
    m_digitTextures.resize(10);
    // Textures and meshes live in GL: without it (a core made without a context) the watch has
    // nothing to show and loads nothing.
    if (!SB::GLFunctionsLoaded())
        return;
    for (int d = 0; d < 10; ++d)
        m_digitTextures[static_cast<size_t>(d)] =
            SB::TextureManager::GetInstance()->GetTexture("7_segment_" + std::to_string(d) + ".pvr", true);

    SB::Scene scene;
    scene.SetMaterialFactory(m_core ? m_core->GetMaterialFactory() : nullptr);
    m_model.reset(scene.Load(kModel, false));
    if (m_model)
        m_model->UploadMeshes(true);
}

void Wristwatch::SetHMDType(int hmdType)
{
    // Starting from identity drops the placement of an earlier kind; a kind other than 0 or 1
    // keeps no offset.
    m_offset = glm::mat4(1.0f);
    if (hmdType == 0)
        m_offset[3] = glm::vec4(0.0f, -0.015f, -0.01f, 1.0f);
    else if (hmdType == 1)
        m_offset[3] = glm::vec4(0.0f, -0.01f, -0.11f, 1.0f);
}

void Wristwatch::SetTransform(const glm::mat4& pose)
{
    if (!m_model)
        return;
    if (m_model->m_localMatrices.empty())
        m_model->m_localMatrices.emplace_back(1.0f);
    // The offset stands on the right, so it is applied in the controller's own axes and turns with
    // it.
    m_model->m_localMatrices[0] = pose * m_offset;
    m_model->m_dirty = true;
    m_model->MarkDirty();
}

void Wristwatch::ShowDigit(const char* name, int digit)
{
    SB::SceneNode* node = m_model ? m_model->FindNode(name) : nullptr;
    if (!node || digit < 0 || digit > 9 || node->m_proxies.empty())
        return;
    const std::shared_ptr<SB::MaterialInstance>& material = node->m_proxies.front().GetMaterial();
    if (!material)
        return;
    if (material->m_textures.empty())
        material->m_textures.resize(1);
    if (static_cast<size_t>(digit) < m_digitTextures.size())
        material->m_textures[0] = m_digitTextures[static_cast<size_t>(digit)];
}

void Wristwatch::UpdateTime()
{
    const glm::ivec2 now = m_clock ? m_clock() : LocalTime();
    const int hour = now.x, minute = now.y;
    // From 09:59 to 10:00 all four displays are rewritten; from 10:00 to 10:01 only "segDisplay_3"
    // is, since 0 / 10 equals 1 / 10.
    if (hour != m_hour)
    {
        if (hour / 10 != m_hour / 10)
            ShowDigit("segDisplay_0", hour / 10);
        ShowDigit("segDisplay_1", hour % 10);
        m_hour = hour;
    }
    if (minute != m_minute)
    {
        if (minute / 10 != m_minute / 10)
            ShowDigit("segDisplay_2", minute / 10);
        ShowDigit("segDisplay_3", minute % 10);
        m_minute = minute;
    }
}

void Wristwatch::Draw()
{
    SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!m_model || !camera || !SB::GLFunctionsLoaded())
        return;
    m_renderQueue->AddNode(*m_model);
    m_renderQueue->Draw(*camera);
}
