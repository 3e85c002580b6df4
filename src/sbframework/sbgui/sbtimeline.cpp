/*
 * Turns a duration, a width and a zoom into tick marks along a bar. The setters store their value
 * and hand over to Refresh, which picks an interval in whole seconds, removes the old ticks and
 * adds new ones from CreateTick. The interval kept from the last rebuild tells Refresh whether
 * there is work to do, so a change that leaves it alone rebuilds nothing unless forced.
 */
#include "sbframework/sbgui/sbtimeline.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbquadmesh.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{
// The integer part of a float, saturated (the value is finite and not negative here).
int32_t IntegerPart(double value)
{
    // The test is negated so that NaN, for which every comparison is false, also saturates;
    // casting NaN or a too large double to int would be undefined.
    if (!(value < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return static_cast<int32_t>(value);
}
} // namespace

std::unique_ptr<SB::GUIElement> SB::Timeline::CloneSelf() const
{
    // The copy constructor is protected, so std::make_unique could not call it.
    return std::unique_ptr<GUIElement>(new Timeline(*this));
}

void SB::Timeline::SetDuration(int milliseconds)
{
    // Compared before the store. A new duration forces the rebuild because the LEFT of a tick is a
    // share of the duration, so old ticks would sit wrong even at an unchanged interval.
    const bool changed = milliseconds != m_duration;
    m_duration = milliseconds;
    Refresh(changed);
}

void SB::Timeline::SetWidth(float width)
{
    m_width = width;
    Refresh(false);
}

void SB::Timeline::SetZoom(float zoom)
{
    m_zoom = zoom;
    Refresh(false);
    // m_width stays unzoomed, so repeated zooms do not compound: width 600 gives 1200 at zoom 2
    // and 600 again at zoom 1.
    if (LayoutConstraint* width = FindLayoutConstraint(LayoutConstraint::WIDTH))
        width->value = m_zoom * m_width;
}

void SB::Timeline::Refresh(bool force)
{
    if (m_width < 0.0f || m_duration < 0 || m_zoom < 0.0f || std::isnan(m_width) || std::isnan(m_zoom))
        return;
    const float seconds = static_cast<float>(m_duration) * 0.001f;
    const int32_t v = static_cast<int32_t>(seconds);
    // 2. to 6.: the density of the bar gives the aimed interval, which whole seconds then divide
    // evenly; a remainder centres the ticks. Without a whole second there is nothing to mark
    // (interval 1, no tick), and a zero duration gives no density to divide by.
    int32_t target = 1;
    if (seconds > 0.0f)
    {
        const int32_t density = IntegerPart(static_cast<double>(m_width / seconds * m_zoom));
        // Width 600, zoom 1 and 65 s give density 9 and ceil(30 * 0.95^9) = 19. For a huge density
        // the power underflows to 0, hence the test below, as target is a divisor.
        target = static_cast<int32_t>(std::ceil(30.0 * std::pow(0.95, density)));
        if (target == 0)
            target = 1;
    }
    // k is the number of parts: 65 / 19 = 3, so interval is 65 / 3 = 21 and r is 2. first becomes
    // ceil(23 / 2) = 12, giving ticks at 12, 33 and 54. An even 60 s in 3 parts gives 20 and 40,
    // with no tick at the end.
    int32_t k = v / target;
    if (k == 0)
        k = 1;
    const int32_t interval = std::max(1, v / k);
    const int32_t r = v % k;
    int32_t first = interval;
    if (r != 0)
        first = static_cast<int32_t>(std::ceil(static_cast<double>(r + interval) / 2.0));
    if (interval == m_tickInterval && !force)
        return;
    m_ticksRebuilt = true;
    std::vector<const GUIElement*> ticks;
    // Collected first, since removing a child while walking m_children would upset the loop.
    for (const auto& child : m_children)
        if (child->GetName().find("tickMark") != std::string::npos)
            ticks.push_back(child.get());
    for (const GUIElement* tick : ticks)
        RemoveChild(tick); // destroyed here
    m_tickInterval = interval;
    for (int64_t s = first; s < v; s += interval)
        AddChild(CreateTick(static_cast<int>(s)));
}

std::unique_ptr<SB::GUIElement> SB::Timeline::CreateTick(int second) const
{
    const std::string name = m_name + "_tickMark_" + std::to_string(second);
    auto tick = std::make_unique<GUIElement>();
    tick->AddLayoutConstraint(LayoutConstraint::WIDTH, LayoutConstraint::PT, 5.0f);
    tick->AddLayoutConstraint(LayoutConstraint::HEIGHT, LayoutConstraint::PT, 80.0f);
    tick->AddLayoutConstraint(LayoutConstraint::TOP, LayoutConstraint::PT, -35.0f);
    // The position in percent: second 12 of 65000 ms gives about 18.5. The duration is not 0 here,
    // as Refresh makes ticks only within at least one whole second.
    tick->AddLayoutConstraint(LayoutConstraint::LEFT, LayoutConstraint::REL,
                              100000.0f / static_cast<float>(m_duration) * static_cast<float>(second));
    RenderProxy proxy;
    // Quads and materials are GL objects: without a context the tick lays out but draws nothing.
    if (GLFunctionsLoaded())
    {
        auto quad = std::make_shared<QuadMesh>();
        const glm::vec2 origin(0.0f), size(1.0f);
        quad->Regenerate(&origin, &size);
        proxy.SetMesh(quad);
        Shader* program = ShaderManager::Instance()->GetShader("Sprite.fs", "Sprite.vs", "");
        if (program && program->IsUsable())
        {
            std::shared_ptr<Material> material =
                MaterialManager::Instance()->CreateMaterial(name + "_material", program);
            // The instance holds a strong reference to its material, which therefore outlives the
            // local pointer.
            proxy.SetMaterial(material->CreateInstance(name + "_material"));
        }
    }
    proxy.SetColor(glm::vec4(49.0f, 100.0f, 121.0f, 255.0f) / 255.0f);
    tick->SetProxy(proxy);
    tick->SetName(name);
    tick->SetNameAndActor(name, nullptr);

    auto label = std::make_unique<Label>();
    char text[32];
    std::snprintf(text, sizeof text, " %d ", second);
    label->SetText(text, kTickFontId);
    label->SetAlignment(TextAlign::BOTTOM);
    label->AddLayoutConstraint(LayoutConstraint::LEFT, LayoutConstraint::PT, -20.0f);
    label->AddLayoutConstraint(LayoutConstraint::TOP, LayoutConstraint::PT, -15.0f);
    label->AddLayoutConstraint(LayoutConstraint::WIDTH, LayoutConstraint::ABS, 0.0f);
    label->AddLayoutConstraint(LayoutConstraint::HEIGHT, LayoutConstraint::ABS, 0.0f);
    label->SetName(name + "_label");
    tick->AddChild(std::move(label));
    return tick;
}
