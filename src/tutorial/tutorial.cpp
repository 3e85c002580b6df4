#include "tutorial/tutorial.h"

#include <cmath>
#include <limits>

#include <pugixml.hpp>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
constexpr const char* kFile = "Tutorial.xml";
// The tutorial is a small resource of ours; anything larger is not it.
constexpr uint64_t kMaxFileBytes = 16u << 20;
// The step text's label: pixels, font, colours, and its size in the scene.
constexpr int kLabelFont = 3;
const glm::ivec2 kLabelPixels(900, 300);
constexpr float kLabelSize = 0.0012f;
} // namespace

void Tutorial::Init(Core* core)
{
    m_core = core;
    Load();
}

void Tutorial::Load()
{
    const SB::FileHandle file = SB::FileSystem::OpenFile(kFile, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, 90, "Missing file: %s", kFile);
        return;
    }
    std::vector<Step> steps;
    if (file.GetSize() > kMaxFileBytes)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "%s is too large (%llu bytes): no steps", kFile,
                        static_cast<unsigned long long>(file.GetSize()));
    }
    else
    {
        const std::string text = file.ReadAllText();
        pugi::xml_document document;
        const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
        if (!parsed)
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "%s does not parse (%s at byte %lld): no steps", kFile,
                            parsed.description(), static_cast<long long>(parsed.offset));
        else
            for (pugi::xml_node node = document.child("tutorial").child("step"); node; node = node.next_sibling("step"))
            {
                Step step;
                step.name = node.attribute("name").value();
                step.duration = node.attribute("duration").as_int(0);
                step.text = node.attribute("text").value();
                step.endevent = node.attribute("endevent").value();
                for (pugi::xml_node var = node.child("var"); var; var = var.next_sibling("var"))
                    step.vars[var.attribute("name").value()] = var.attribute("value").as_bool(false);
                steps.push_back(std::move(step));
            }
    }
    m_steps = std::move(steps);
    m_currentStep = 0;
}

void Tutorial::Start()
{
    m_isActive = true;
    m_currentStep = 0;
    m_elapsedMs = 0;
}

bool Tutorial::GetStepVariable(const std::string& name) const
{
    if (!m_isActive || !HasCurrentStep())
        return false;
    const std::map<std::string, bool>& vars = m_steps[static_cast<size_t>(m_currentStep)].vars;
    const auto found = vars.find(name);
    return found != vars.end() && found->second;
}

void Tutorial::RaiseEvent(const std::string& name)
{
    if (!m_isActive || !HasCurrentStep())
        return;
    if (name != m_steps[static_cast<size_t>(m_currentStep)].endevent)
        return;
    m_elapsedMs = 0;
    ++m_currentStep;
    if (m_currentStep == static_cast<int>(m_steps.size()))
    {
        m_elapsedMs = 0;
        m_isActive = false;
        m_currentStep = 0;
    }
}

void Tutorial::Update(float dt)
{
    // The step's clock runs always; it stops at the int32 limit (a month of frames while the
    // tutorial does not run), and a frame time that is no time adds nothing.
    const double ms = std::isfinite(dt) && dt > 0.0f ? std::trunc(double(dt) * 1000.0) : 0.0;
    const double sum = double(m_elapsedMs) + ms;
    m_elapsedMs = sum >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                       : static_cast<int32_t>(sum);
    if (!m_isActive)
        return;
    if (!HasCurrentStep())
    {
        m_isActive = false;
        m_currentStep = 0;
        m_elapsedMs = 0;
        return;
    }
    const Step& step = m_steps[static_cast<size_t>(m_currentStep)];
    if (!step.text.empty())
        DrawText(step.text);
    if (step.duration != 0 && m_elapsedMs > step.duration)
    {
        ++m_currentStep;
        m_elapsedMs = 0;
    }
}

void Tutorial::DrawText(const std::string& text) const
{
    LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
    const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    if (!labels || !renderer || !world)
        return;
    std::shared_ptr<SB::Texture> texture = labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.4f, 0.4f, 0.4f, 0.1f),
                                                                   kLabelFont, kLabelPixels);
    // One unit in front of the eyes: the eye matrix's z axis points backwards.
    const glm::vec3 position = world->GetWorldHeadPosition() - glm::vec3(world->GetWorldEyeMatrix()[2]);
    renderer->AddOpaqueVertex(position, kLabelSize, glm::ivec3(255));
    renderer->SetTexture(std::move(texture), kLabelPixels, kLabelPixels / 2);
    renderer->EndBillboards();
}
