// SB::GUIElement: the node of every 2-D user interface (desktop overlays, the heads-up display,
// the panels that VR menus show in the scene). Trees of elements are built from GUI XML by the
// GUI loader (or by code), laid out every frame in a resolution-independent GUI plane, drawn
// with the GUI shaders, and fed pointer events through the event manager.
//
// The GUI plane: y runs from -H (bottom) to +H (top), x from -H A (left) to +H A (right), H the
// half height and A the aspect (width / height) of the SB::GUIScreen handed to Layout. The
// desktop and the heads-up display use H = 1, so a mouse at (mouseX, mouseY) pixels is at
// x = (2 mouseX - width) / height, y = 1 - 2 mouseY / height.
//
// Layout: an element's rectangle comes from its constraint list against its parent's
// rectangle (a root's parent is the whole plane), in four passes over the list, each in list
// order: (1) edges left, right, top, bottom; (2) width and height, which fill the missing edge
// (or pin the element to the parent's left or top edge when neither edge of that axis is set);
// (3) constant aspect (width / height = value), which fills a missing vertical edge from the
// width, else a missing horizontal edge from the height (neither set: from x = 0); (4) centres
// (cleft, cright, cbottom, ctop), which move the element keeping its size. Units: "abs" GUI-plane
// units, "rel" percent of the parent's width (horizontal kinds) or height (vertical kinds), "pt"
// typographic points through the screen's points per pixel and the plane's units per pixel.
// Then the actor may change size and centre, and the children are laid out inside the result.
// Clip rectangles are handed down unchanged (not intersected); a root's is the whole plane.
//
// Drawing: an invisible element draws nothing, neither does one lying wholly outside its clip
// rectangle, nor their subtrees. Otherwise the element writes its 2-D transform (the quad
// -1..1 onto its rectangle, turned by its rotation) and focus into its material instance as
// "u_local2dTransform" (mat3), "u_focus" (float: 1 while a pointer is over it, else 0),
// "u_texture" (0) and "u_texture2" (1), draws its proxy's quad, then its children in list order
// (later ones on top). An element without material draws only its children.
//
// Hit test (every interactive element): a pointer (x, y) is over the element when it lies
// strictly inside both the element's rectangle and its clip rectangle. Elements keep one
// hovered flag per pointer index 0 and 1; events of other pointer indices are ignored.
//
// Ownership: an element owns its children and its actor. RemoveElement and RemoveChild hand a
// child's ownership back to the caller. Clone makes a deep copy whose proxies share the source's
// meshes and material instances.
//
// Threads: every GUI call runs on the frame-loop thread (which also delivers window events);
// nothing is locked. Layout and Draw allocate nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "sbframework/sbgui/sbguiactor.h"
#include "sbframework/sbscene/sbrenderproxy.h"

namespace SB
{
class EventManager;
class Material;

struct LayoutConstraint
{
    enum Kind : int32_t
    {
        NONE = 0, // any unknown key; ignored by the layout
        LEFT = 1,
        RIGHT = 2,
        WIDTH = 3,
        TOP = 4,
        BOTTOM = 5,
        HEIGHT = 6,
        CONST_ASPECT = 7, // width / height = value; unit ignored
        CLEFT = 8,        // horizontal centre from the parent's left edge
        CRIGHT = 9,       // horizontal centre from the parent's right edge
        CBOTTOM = 10,     // vertical centre from the parent's bottom edge
        CTOP = 11,        // vertical centre from the parent's top edge
    };
    enum Unit : int32_t
    {
        ABS = 0, // GUI-plane units
        REL = 1, // percent of the parent's width or height
        PT = 2,  // typographic points
    };

    int32_t kind = NONE;
    int32_t unit = ABS;
    float value = 0.0f;

    bool operator==(const LayoutConstraint&) const = default;
};

// What a layout is done against.
struct GUIScreen
{
    float halfHeight = 1.0f;     // H
    float aspect = 1.0f;         // A = width / height
    int32_t width = 0;           // pixels
    int32_t height = 0;          // pixels
    float pointsPerPixelX = 1.0f; // 72 / horizontal DPI
    float pointsPerPixelY = 1.0f; // 72 / vertical DPI
};

// An axis-aligned rectangle of the GUI plane by its edges.
struct GUIRect
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    bool operator==(const GUIRect&) const = default;
};

class GUIElement
{
public:
    // Pointers with a hovered flag: 0 the mouse or the first controller, 1 the second one.
    static constexpr int kPointerCount = 2;

    GUIElement();
    virtual ~GUIElement();
    GUIElement& operator=(const GUIElement&) = delete;

    // --- Virtual operations ---------------------------------------------------------------

    virtual void Draw(const glm::mat4& viewProjection, bool recurse);
    // Base: every child attaches, in list order. Elements with event receivers register them
    // with the manager under the channel mask, store mask and manager, and send on them.
    virtual void AttachEvents(EventManager* manager, uint8_t channelMask);
    // Base: every child detaches.
    virtual void DetachEvents();
    virtual void Layout(const GUIScreen& screen, float dt, bool recurse);
    // Base: every child gets it; interactive elements also store it.
    virtual void SetEnabled(bool enabled);
    // A new element of the same class with the same fields, without children and without actor
    // (Clone gives it both).
    virtual std::unique_ptr<GUIElement> CloneSelf() const;

    // --- Naming, proxy, tree ---------------------------------------------------------------

    // Sets the name and takes the actor; a null actor is replaced by a default actor.
    void SetNameAndActor(const std::string& name, std::unique_ptr<GUIActor> actor);
    void SetName(const std::string& name) { m_name = name; }
    const std::string& GetName() const { return m_name; }
    // Copies the proxy (sharing its mesh and material instance) and looks up the indices of
    // "u_local2dTransform", "u_focus", "u_texture" and "u_texture2" in its material (-1 where
    // the material has none); a proxy without material leaves the indices as they were.
    void SetProxy(const RenderProxy& proxy);
    RenderProxy& GetProxy() { return m_proxy; }
    const RenderProxy& GetProxy() const { return m_proxy; }
    GUIActor* GetActor() const { return m_actor.get(); }

    // Takes ownership of the child, clears its root flag and appends it (a null child is
    // ignored).
    void AddChild(std::unique_ptr<GUIElement> child);
    void DeleteChildren() { m_children.clear(); }
    const std::vector<std::unique_ptr<GUIElement>>& GetChildren() const { return m_children; }
    // Depth first, the element itself first: the first element of that name, or null.
    GUIElement* GetElement(const std::string& name);
    GUIElement* FindElement(const std::string& name) { return GetElement(name); }
    // Removes the first descendant of that name (at each level the children are compared
    // before their subtrees are searched) from its parent and hands it over; null when absent.
    // The element itself is never removed.
    std::unique_ptr<GUIElement> RemoveElement(const std::string& name);
    // The same by identity.
    std::unique_ptr<GUIElement> RemoveChild(const GUIElement* element);
    // A deep copy: CloneSelf, a clone of the actor, clones of the children in order.
    std::unique_ptr<GUIElement> Clone() const;
    // Calls f on each child, walking a copy of the list so that f may change it (a child that
    // f removed before its turn is skipped).
    void ForEachChild(const std::function<void(GUIElement*)>& f);
    // Calls f on the child at index; an index outside the list is reported and ignored.
    void ApplyToChild(int index, const std::function<void(GUIElement*)>& f);
    // Every child not named name becomes invisible when exclusive, visible otherwise (the named
    // one keeps its state); the element's own colour becomes (0, 0, 0, 0) when exclusive, else
    // colour.
    void FocusChild(const std::string& name, bool exclusive, const glm::vec4& colour);

    // --- Constraints -----------------------------------------------------------------------

    void AddLayoutConstraint(int32_t kind, int32_t unit, float value);
    // Sets unit and value of every constraint of that kind; adds none.
    void SetLayoutConstraint(int32_t kind, int32_t unit, float value);
    void ClearLayoutConstraints() { m_constraints.clear(); }
    const std::vector<LayoutConstraint>& GetLayoutConstraints() const { return m_constraints; }
    // The first constraint of the list (kind < 0) or the first of that kind; null when there is
    // none. Widgets that place their parts (slider handles, timeline bars) rewrite its value.
    LayoutConstraint* FindLayoutConstraint(int32_t kind = -1);
    // A position attribute ("left.rel", "width.abs", "cleft.pt", "constAspect.abs", ...) and its
    // value as a constraint: the keyword gives the kind (none of them: kind 0), the text after
    // it the unit ("abs" 0, "rel" 1, "pt" 2, anything else 0; constant aspect always 0).
    static LayoutConstraint ParseLayoutConstraint(const std::string& key, float value);

    // --- Geometry and state ----------------------------------------------------------------

    // Sets the clip rectangle of the element and of every descendant.
    void SetClipRect(float left, float top, float right, float bottom);
    const GUIRect& GetClipRect() const { return m_clip; }
    // The parent's rectangle the next Layout of a non-root element works in.
    void SetParentRect(const GUIRect& rect) { m_parent = rect; }
    const GUIRect& GetParentRect() const { return m_parent; }
    const glm::vec2& GetHalfSize() const { return m_halfSize; }
    const glm::vec2& GetCentre() const { return m_centre; }
    void SetHalfSize(const glm::vec2& halfSize) { m_halfSize = halfSize; }
    void SetCentre(const glm::vec2& centre) { m_centre = centre; }
    // The element's rectangle from its half size and centre.
    GUIRect GetRect() const;
    // The left and bottom edges measured from the screen's left and top edges, in GUI units.
    const glm::vec2& GetScreenCorner() const { return m_screenCorner; }
    const glm::vec2& GetGUIUnitsPerPixel() const { return m_guiUnitsPerPixel; }
    const glm::vec2& GetPointsPerPixel() const { return m_pointsPerPixel; }
    // (cos, sin) of the quad's turn.
    void SetRotation(const glm::vec2& cosSin) { m_rotation = cosSin; }
    const glm::vec2& GetRotation() const { return m_rotation; }
    const glm::mat3& GetLocal2DTransform() const { return m_local2dTransform; }
    float GetTime() const { return m_time; }

    // Whether (x, y) lies strictly inside the element's rectangle and its clip rectangle.
    bool HitTest(float x, float y) const;
    bool IsHovered(int pointer) const;
    // Hovered by pointer 0 or 1: the actor's and the shader's highlight.
    bool IsHighlighted() const { return m_hovered[0] || m_hovered[1]; }
    bool IsPressed() const { return m_pressed; }
    bool IsRoot() const { return m_root; }
    void SetVisible(bool visible) { m_visible = visible; }
    bool IsVisible() const { return m_visible; }
    uint8_t GetChannelMask() const { return m_channelMask; }

protected:
    // The member-wise copy of CloneSelf: everything but children and actor.
    GUIElement(const GUIElement& other);

    // Valid pointer indices for the per-pointer flags.
    static bool ValidPointer(int32_t pointer) { return pointer >= 0 && pointer < kPointerCount; }
    // Looks the four parameter indices up in the proxy's material (nothing without one).
    void ResolveParameterIndices();
    // Whether the element lies wholly outside its clip rectangle.
    bool OutsideClip() const;
    // The mat3 that maps the quad -1..1 onto the rectangle, turned by the rotation.
    void UpdateLocalTransform();
    // Writes the four parameters into the material instance and draws the proxy; nothing
    // without a material.
    void DrawProxy(const glm::mat4& viewProjection);

    RenderProxy m_proxy;
    glm::vec2 m_guiUnitsPerPixel{0.01f, 0.01f};
    glm::vec2 m_pointsPerPixel{1.0f, 1.0f};
    std::string m_name;
    bool m_hovered[kPointerCount] = {false, false};
    bool m_pressed = false;
    float m_time = 0.0f;
    GUIRect m_parent;
    glm::vec2 m_halfSize{0.0f};
    glm::vec2 m_centre{0.0f};
    glm::vec2 m_screenCorner{0.0f};
    std::vector<LayoutConstraint> m_constraints;
    std::vector<std::unique_ptr<GUIElement>> m_children;
    glm::mat3 m_local2dTransform{1.0f};
    glm::vec2 m_rotation{1.0f, 0.0f};
    std::unique_ptr<GUIActor> m_actor;
    int32_t m_local2dTransformIndex = -1;
    int32_t m_focusIndex = -1;
    int32_t m_textureIndex = -1;
    int32_t m_texture2Index = -1;
    const Material* m_parameterMaterial = nullptr; // the material the four indices belong to
    GUIRect m_clip;
    bool m_root = true;
    uint8_t m_channelMask = 255;
    bool m_visible = true;
};
} // namespace SB
