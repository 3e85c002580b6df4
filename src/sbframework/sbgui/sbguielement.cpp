#include "sbframework/sbgui/sbguielement.h"

#include <cmath>

#include "logging.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"

namespace
{

// Keyword prefixes of position attributes, in the order they are tested.
struct KindPrefix
{
    const char* prefix;
    int32_t kind;
};
constexpr KindPrefix kKindPrefixes[] = {
    {"left.", SB::LayoutConstraint::LEFT},       {"cleft.", SB::LayoutConstraint::CLEFT},
    {"right.", SB::LayoutConstraint::RIGHT},     {"cright.", SB::LayoutConstraint::CRIGHT},
    {"top.", SB::LayoutConstraint::TOP},         {"ctop.", SB::LayoutConstraint::CTOP},
    {"bottom.", SB::LayoutConstraint::BOTTOM},   {"cbottom.", SB::LayoutConstraint::CBOTTOM},
    {"height.", SB::LayoutConstraint::HEIGHT},   {"width.", SB::LayoutConstraint::WIDTH},
    {"constAspect.", SB::LayoutConstraint::CONST_ASPECT},
};
} // namespace

SB::GUIElement::GUIElement() : m_actor(std::make_unique<DefaultGUIActor>()) {}

SB::GUIElement::~GUIElement() = default;

SB::GUIElement::GUIElement(const GUIElement& other)
    : m_proxy(other.m_proxy), m_guiUnitsPerPixel(other.m_guiUnitsPerPixel), m_pointsPerPixel(other.m_pointsPerPixel),
      m_name(other.m_name), m_pressed(other.m_pressed), m_time(other.m_time), m_parent(other.m_parent),
      m_halfSize(other.m_halfSize), m_centre(other.m_centre), m_screenCorner(other.m_screenCorner),
      m_constraints(other.m_constraints), m_local2dTransform(other.m_local2dTransform), m_rotation(other.m_rotation),
      m_local2dTransformIndex(other.m_local2dTransformIndex), m_focusIndex(other.m_focusIndex),
      m_textureIndex(other.m_textureIndex), m_texture2Index(other.m_texture2Index),
      m_parameterMaterial(other.m_parameterMaterial), m_clip(other.m_clip), m_root(other.m_root),
      m_channelMask(other.m_channelMask), m_visible(other.m_visible)
{
    m_hovered[0] = other.m_hovered[0];
    m_hovered[1] = other.m_hovered[1];
}

std::unique_ptr<SB::GUIElement> SB::GUIElement::CloneSelf() const
{
    return std::unique_ptr<GUIElement>(new GUIElement(*this));
}

std::unique_ptr<SB::GUIElement> SB::GUIElement::Clone() const
{
    std::unique_ptr<GUIElement> copy = CloneSelf();
    copy->m_actor = m_actor ? m_actor->Clone() : nullptr;
    if (!copy->m_actor)
        copy->m_actor = std::make_unique<DefaultGUIActor>();
    copy->m_children.clear();
    copy->m_children.reserve(m_children.size());
    for (const auto& child : m_children)
        copy->m_children.push_back(child->Clone());
    return copy;
}

void SB::GUIElement::SetNameAndActor(const std::string& name, std::unique_ptr<GUIActor> actor)
{
    m_name = name;
    m_actor = actor ? std::move(actor) : std::make_unique<DefaultGUIActor>();
}

void SB::GUIElement::ResolveParameterIndices()
{
    const std::shared_ptr<MaterialInstance>& instance = m_proxy.GetMaterial();
    const Material* material = instance ? instance->GetMaterial().get() : nullptr;
    if (!material)
        return;
    m_local2dTransformIndex = material->GetParameterIndex("u_local2dTransform");
    m_focusIndex = material->GetParameterIndex("u_focus");
    m_textureIndex = material->GetParameterIndex("u_texture");
    m_texture2Index = material->GetParameterIndex("u_texture2");
    m_parameterMaterial = material;
}

void SB::GUIElement::SetProxy(const RenderProxy& proxy)
{
    m_proxy = proxy;
    ResolveParameterIndices();
}

void SB::GUIElement::AddChild(std::unique_ptr<GUIElement> child)
{
    if (!child)
        return;
    child->m_root = false;
    m_children.push_back(std::move(child));
}

SB::GUIElement* SB::GUIElement::GetElement(const std::string& name)
{
    if (m_name == name)
        return this;
    for (const auto& child : m_children)
        if (GUIElement* found = child->GetElement(name))
            return found;
    return nullptr;
}

std::unique_ptr<SB::GUIElement> SB::GUIElement::RemoveElement(const std::string& name)
{
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        if (m_children[i]->m_name == name)
        {
            std::unique_ptr<GUIElement> removed = std::move(m_children[i]);
            m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
            return removed;
        }
        if (std::unique_ptr<GUIElement> removed = m_children[i]->RemoveElement(name))
            return removed;
    }
    return nullptr;
}

std::unique_ptr<SB::GUIElement> SB::GUIElement::RemoveChild(const GUIElement* element)
{
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        if (m_children[i].get() == element)
        {
            std::unique_ptr<GUIElement> removed = std::move(m_children[i]);
            m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
            return removed;
        }
        if (std::unique_ptr<GUIElement> removed = m_children[i]->RemoveChild(element))
            return removed;
    }
    return nullptr;
}

void SB::GUIElement::ForEachChild(const std::function<void(GUIElement*)>& f)
{
    std::vector<GUIElement*> children;
    children.reserve(m_children.size());
    for (const auto& child : m_children)
        children.push_back(child.get());
    for (GUIElement* child : children)
    {
        // f may have removed (and deleted) a child that comes later in the copy.
        bool present = false;
        for (const auto& current : m_children)
            if (current.get() == child)
            {
                present = true;
                break;
            }
        if (present)
            f(child);
    }
}

void SB::GUIElement::ApplyToChild(int index, const std::function<void(GUIElement*)>& f)
{
    if (index < 0 || static_cast<size_t>(index) >= m_children.size())
    {
        Print(PRINT_ERROR, "GUI element \"%s\" has no child %d (it has %zu)", m_name.c_str(), index,
              m_children.size());
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    f(m_children[static_cast<size_t>(index)].get());
}

void SB::GUIElement::FocusChild(const std::string& name, bool exclusive, const glm::vec4& colour)
{
    for (const auto& child : m_children)
        if (child->m_name != name)
            child->m_visible = !exclusive;
    m_proxy.SetColor(exclusive ? glm::vec4(0.0f) : colour);
}

void SB::GUIElement::AddLayoutConstraint(int32_t kind, int32_t unit, float value)
{
    m_constraints.push_back(LayoutConstraint{kind, unit, value});
}

void SB::GUIElement::SetLayoutConstraint(int32_t kind, int32_t unit, float value)
{
    for (LayoutConstraint& constraint : m_constraints)
        if (constraint.kind == kind)
        {
            constraint.unit = unit;
            constraint.value = value;
        }
}

SB::LayoutConstraint* SB::GUIElement::FindLayoutConstraint(int32_t kind)
{
    for (LayoutConstraint& constraint : m_constraints)
        if (kind < 0 || constraint.kind == kind)
            return &constraint;
    return nullptr;
}

SB::LayoutConstraint SB::GUIElement::ParseLayoutConstraint(const std::string& key, float value)
{
    LayoutConstraint constraint;
    constraint.value = value;
    std::string unitText = key;
    for (const KindPrefix& entry : kKindPrefixes)
        if (key.rfind(entry.prefix, 0) == 0)
        {
            constraint.kind = entry.kind;
            unitText = key.substr(std::char_traits<char>::length(entry.prefix));
            break;
        }
    if (unitText == "rel")
        constraint.unit = LayoutConstraint::REL;
    else if (unitText == "pt")
        constraint.unit = LayoutConstraint::PT;
    else
        constraint.unit = LayoutConstraint::ABS;
    if (constraint.kind == LayoutConstraint::CONST_ASPECT)
        constraint.unit = LayoutConstraint::ABS;
    return constraint;
}

void SB::GUIElement::SetClipRect(float left, float top, float right, float bottom)
{
    m_clip = GUIRect{left, top, right, bottom};
    for (const auto& child : m_children)
        child->SetClipRect(left, top, right, bottom);
}

SB::GUIRect SB::GUIElement::GetRect() const
{
    return GUIRect{m_centre.x - m_halfSize.x, m_centre.y + m_halfSize.y, m_centre.x + m_halfSize.x,
                   m_centre.y - m_halfSize.y};
}

bool SB::GUIElement::HitTest(float x, float y) const
{
    const float clipCentreX = (m_clip.left + m_clip.right) * 0.5f;
    const float clipCentreY = (m_clip.top + m_clip.bottom) * 0.5f;
    const float clipHalfX = (m_clip.right - m_clip.left) * 0.5f;
    const float clipHalfY = (m_clip.top - m_clip.bottom) * 0.5f;
    return std::fabs(m_centre.x - x) < m_halfSize.x && std::fabs(m_centre.y - y) < m_halfSize.y &&
           std::fabs(clipCentreX - x) < clipHalfX && std::fabs(clipCentreY - y) < clipHalfY;
}

bool SB::GUIElement::IsHovered(int pointer) const { return ValidPointer(pointer) && m_hovered[pointer]; }

void SB::GUIElement::AttachEvents(EventManager* manager, uint8_t channelMask)
{
    for (const auto& child : m_children)
        child->AttachEvents(manager, channelMask);
}

void SB::GUIElement::DetachEvents()
{
    for (const auto& child : m_children)
        child->DetachEvents();
}

void SB::GUIElement::SetEnabled(bool enabled)
{
    for (const auto& child : m_children)
        child->SetEnabled(enabled);
}

void SB::GUIElement::Layout(const GUIScreen& screen, float dt, bool recurse)
{
    const float H = screen.halfHeight;
    const float A = screen.aspect;
    // 1. A root works in the whole plane, which is also its clip rectangle.
    if (m_root)
    {
        m_parent = GUIRect{-H * A, H, H * A, -H};
        m_clip = m_parent;
    }
    // 2. A screen without pixels (a minimised window) keeps the previous pixel size.
    if (screen.width > 0 && screen.height > 0)
        m_guiUnitsPerPixel = glm::vec2(2.0f * A * H / static_cast<float>(screen.width),
                                       2.0f * H / static_cast<float>(screen.height));
    m_pointsPerPixel = glm::vec2(screen.pointsPerPixelX, screen.pointsPerPixelY);

    const float pL = m_parent.left, pT = m_parent.top, pR = m_parent.right, pB = m_parent.bottom;
    const float W = pR - pL;
    const float Hh = pT - pB;
    // A length along x or y in GUI units: abs as it is, rel a percentage of the parent's width
    // or height, pt through points and pixels. False for an unknown unit.
    auto lengthX = [&](const LayoutConstraint& c, float& out) {
        switch (c.unit)
        {
        case LayoutConstraint::ABS: out = c.value; return true;
        case LayoutConstraint::REL: out = W * c.value * 0.01f; return true;
        case LayoutConstraint::PT: out = c.value / m_pointsPerPixel.x * m_guiUnitsPerPixel.x; return true;
        default: return false;
        }
    };
    auto lengthY = [&](const LayoutConstraint& c, float& out) {
        switch (c.unit)
        {
        case LayoutConstraint::ABS: out = c.value; return true;
        case LayoutConstraint::REL: out = Hh * c.value * 0.01f; return true;
        case LayoutConstraint::PT: out = c.value / m_pointsPerPixel.y * m_guiUnitsPerPixel.y; return true;
        default: return false;
        }
    };

    // 3.
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
    bool leftSet = false, rightSet = false, topSet = false, bottomSet = false;
    float d = 0.0f;
    // 4. Edges; the edge counts as set whatever the unit.
    for (const LayoutConstraint& c : m_constraints)
        switch (c.kind)
        {
        case LayoutConstraint::LEFT:
            leftSet = true;
            if (lengthX(c, d))
                left = pL + d;
            break;
        case LayoutConstraint::RIGHT:
            rightSet = true;
            if (lengthX(c, d))
                right = pR - d;
            break;
        case LayoutConstraint::TOP:
            topSet = true;
            if (lengthY(c, d))
                top = pT - d;
            break;
        case LayoutConstraint::BOTTOM:
            bottomSet = true;
            if (lengthY(c, d))
                bottom = pB + d;
            break;
        default: break;
        }
    // 5. Sizes.
    for (const LayoutConstraint& c : m_constraints)
    {
        if (c.kind == LayoutConstraint::WIDTH && lengthX(c, d))
        {
            if (leftSet && !rightSet)
                right = left + d;
            else if (rightSet && !leftSet)
                left = right - d;
            else if (!leftSet && !rightSet)
            {
                left = pL;
                right = pL + d;
            }
            leftSet = rightSet = true;
        }
        else if (c.kind == LayoutConstraint::HEIGHT && lengthY(c, d))
        {
            if (topSet && !bottomSet)
                bottom = top - d;
            else if (bottomSet && !topSet)
                top = bottom + d;
            else if (!topSet && !bottomSet)
            {
                top = pT;
                bottom = pT - d;
            }
            topSet = bottomSet = true;
        }
    }
    // 6. Constant aspect (width / height = r) with the size so far; no flag changes. A zero
    //    ratio has no height and is skipped.
    for (const LayoutConstraint& c : m_constraints)
    {
        if (c.kind != LayoutConstraint::CONST_ASPECT || c.value == 0.0f)
            continue;
        const float r = c.value;
        if (topSet && !bottomSet)
            bottom = top - (right - left) / r;
        else if (bottomSet && !topSet)
            top = bottom + (right - left) / r;
        else if (leftSet && !rightSet)
            right = left + (top - bottom) * r;
        else if (rightSet && !leftSet)
            left = right - (top - bottom) * r;
        else if (!leftSet && !rightSet)
        {
            left = 0.0f;
            right = (top - bottom) * r;
        }
    }
    // 7. Centres, keeping the current size.
    for (const LayoutConstraint& c : m_constraints)
    {
        const float w = right - left;
        const float h = top - bottom;
        switch (c.kind)
        {
        case LayoutConstraint::CLEFT:
            if (lengthX(c, d))
            {
                left = pL + d - w / 2.0f;
                right = left + w;
            }
            break;
        case LayoutConstraint::CRIGHT:
            if (lengthX(c, d))
            {
                right = pR - d + w / 2.0f;
                left = right - w;
            }
            break;
        case LayoutConstraint::CBOTTOM:
            if (lengthY(c, d))
            {
                bottom = pB + d - h / 2.0f;
                top = bottom + h;
            }
            break;
        case LayoutConstraint::CTOP:
            if (lengthY(c, d))
            {
                top = pT - d + h / 2.0f;
                bottom = top - h;
            }
            break;
        default: break;
        }
    }
    // 8.
    m_halfSize = glm::vec2((right - left) / 2.0f, (top - bottom) / 2.0f);
    m_centre = glm::vec2((right + left) / 2.0f, (top + bottom) / 2.0f);
    // 9.
    if (m_actor)
        m_actor->Update(dt, m_proxy, m_halfSize, m_centre, IsHighlighted(), m_pressed);
    // 10.
    m_time += dt;
    m_proxy.SetTime(m_time);
    // 11.
    m_screenCorner = glm::vec2(H * A + m_centre.x - m_halfSize.x, H - (m_centre.y - m_halfSize.y));
    // 12.
    if (!recurse)
        return;
    const GUIRect rect = GetRect();
    for (const auto& child : m_children)
    {
        child->m_parent = rect;
        child->m_clip = m_clip;
        child->Layout(screen, dt, true);
    }
}

bool SB::GUIElement::OutsideClip() const
{
    const float clipCentreX = (m_clip.left + m_clip.right) * 0.5f;
    const float clipCentreY = (m_clip.top + m_clip.bottom) * 0.5f;
    const float clipHalfX = (m_clip.right - m_clip.left) * 0.5f;
    const float clipHalfY = (m_clip.top - m_clip.bottom) * 0.5f;
    return std::fabs(clipCentreX - m_centre.x) > clipHalfX + m_halfSize.x ||
           std::fabs(clipCentreY - m_centre.y) > clipHalfY + m_halfSize.y;
}

void SB::GUIElement::UpdateLocalTransform()
{
    const float c = m_rotation.x, s = m_rotation.y;
    m_local2dTransform = glm::mat3(m_halfSize.x * c, m_halfSize.x * s, 0.0f, -m_halfSize.y * s, m_halfSize.y * c, 0.0f,
                                   m_centre.x, m_centre.y, 1.0f);
}

void SB::GUIElement::DrawProxy(const glm::mat4& viewProjection)
{
    const std::shared_ptr<MaterialInstance>& instance = m_proxy.GetMaterial();
    if (!instance || !instance->GetMaterial())
        return;
    Material& material = *instance->GetMaterial();
    // Indices belong to the material they were looked up in: a proxy given another material
    // since looks them up again.
    if (m_parameterMaterial != &material)
        ResolveParameterIndices();
    void* values = instance->GetValues();
    if (m_local2dTransformIndex != -1)
        material.GetParameter(m_local2dTransformIndex)->SetMat3(values, m_local2dTransform);
    if (m_focusIndex != -1)
        material.GetParameter(m_focusIndex)->SetFloat(values, IsHighlighted() ? 1.0f : 0.0f);
    if (m_textureIndex != -1)
        material.GetParameter(m_textureIndex)->SetInt(values, 0);
    if (m_texture2Index != -1)
        material.GetParameter(m_texture2Index)->SetInt(values, 1);
    m_proxy.DrawInstanced(viewProjection, glm::vec3(0.0f));
}

void SB::GUIElement::Draw(const glm::mat4& viewProjection, bool recurse)
{
    if (!m_visible || OutsideClip())
        return;
    UpdateLocalTransform();
    DrawProxy(viewProjection);
    if (recurse)
        for (const auto& child : m_children)
            child->Draw(viewProjection, true);
}
