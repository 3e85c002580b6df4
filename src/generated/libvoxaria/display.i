// VR and display: the VR selector, the virtual display with its cursor record, and the screen
// saver (the selector and the screen saver keep the Core* they are made with).

%{
#include "screensaver/screensaver.h"
#include "toolchain/toolchain.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace lumetra::flatapi
{
using IVRPtr = std::shared_ptr<SB::VR::IVR>;

// A view index the display has; any other is reported to the host (nothing changes).
inline bool DisplayViewGiven(int view)
{
    if (view >= 0 && view < VirtualDisplay::kViewCount)
        return true;
    ReportArgument(SWIG_CSharpArgumentOutOfRangeException, "the virtual display's views are 0 to 7", "view");
    return false;
}
// A controller index (0 the first, 1 the second); any other is reported.
inline bool DisplayHandGiven(int hand)
{
    if (hand >= 0 && hand < VirtualDisplay::kHandCount)
        return true;
    ReportArgument(SWIG_CSharpArgumentOutOfRangeException, "the controllers are 0 and 1", "hand");
    return false;
}
} // namespace lumetra::flatapi
%}

class Core;
class Toolchain;
class MenuStateMachine;
class InteractivePoint;
namespace SB
{
class EventManager;
class Camera;
class FBO;
class IMaterialFactory;
struct ScreenBufferSizes;
struct GUIScreen;
namespace BasicEvents
{
struct OnMouseButtonEvent;
struct OnMouseMoveEvent;
struct GUIAction;
}
namespace VR
{
class IController;
typedef std::shared_ptr< SB::VR::IController > IControllerPtr;
class IVR;
}
}
typedef std::shared_ptr< InteractivePoint > InteractivePointPtr;
struct MenuViewIntersection;

// The host's releases of the device handles GetVR and the surface records GetSurface hand out.
%nodefaultctor IVRPtr;
%nodefaultctor GUIScreen;
namespace lumetra
{
namespace flatapi
{
class IVRPtr
{
public:
    ~IVRPtr();
};
}
}
namespace SB
{
struct GUIScreen
{
    ~GUIScreen();
};
}

// The VR selector: states 0 (VR off), 1 (the desktop prompt), 2 and 3 (a headset of one runtime
// or the other; with no headset found the selector stays at 1 and says so).
class VRSelector
{
public:
    VRSelector(Core* core);
    virtual ~VRSelector();

    void Init(SB::EventManager* events, MenuStateMachine* menus, std::shared_ptr< Toolchain > toolchain);
    void Update(SB::ScreenBufferSizes& sizes, glm::vec2 cursor, float dt);
    void Draw();
    bool TrySetState(int state);
    int GetCurrentState() const;
    %extend {
        lumetra::flatapi::IVRPtr* GetVR() { return new lumetra::flatapi::IVRPtr($self->GetVR()); }
    }
    bool ShouldUseVirtualDisplay() const;
    bool ShouldUseHeadTrackedPointer() const;
    bool GetFullscreen() const;
    void SetFullscreen(bool on);
    bool GetIsHidden() const;
    void SetIsHidden(bool hidden);
    void SetVrOffTimer(float seconds);
    // Each reaches the selector's receiver of that event kind, as the event manager would.
    %extend {
        void EventReceiver_OnEvent(SB::BasicEvents::OnMouseButtonEvent const& event)
        {
            static_cast<SB::EventReceiver<SB::BasicEvents::OnMouseButtonEvent>*>($self)->EventReceiver_OnEvent(event);
        }
        void EventReceiver_OnEvent(SB::BasicEvents::OnMouseMoveEvent const& event)
        {
            static_cast<SB::EventReceiver<SB::BasicEvents::OnMouseMoveEvent>*>($self)->EventReceiver_OnEvent(event);
        }
        void EventReceiver_OnEvent(SB::BasicEvents::GUIAction const& event)
        {
            static_cast<SB::EventReceiver<SB::BasicEvents::GUIAction>*>($self)->EventReceiver_OnEvent(event);
        }
    }
};

// The virtual display: eight views (0 to 7) and two controllers (0 and 1). A view or controller
// index outside those is reported and changes nothing (a query answers false, -1 or null).
class VirtualDisplay
{
public:
    VirtualDisplay();
    virtual ~VirtualDisplay();

    void Init(Core* core, SB::IMaterialFactory* materials, int columns, int rows, glm::vec2 size, float angle,
              glm::ivec2 windowSize);
    void Update(float dt);
    void Draw(SB::Camera* camera, bool drawScreens);
    void UnBind();
    %extend {
        void DrawCursor(int view)
        {
            if (lumetra::flatapi::DisplayViewGiven(view))
                $self->DrawCursor(view);
        }
        void Bind(int view)
        {
            if (lumetra::flatapi::DisplayViewGiven(view))
                $self->Bind(view);
        }
        SB::FBO* GetFrameBuffer(int view)
        {
            return lumetra::flatapi::DisplayViewGiven(view) ? $self->GetFrameBuffer(view) : nullptr;
        }
        glm::mat4* GetProjectionMatrix(int view)
        {
            if (!lumetra::flatapi::DisplayViewGiven(view))
                return nullptr;
            return new glm::mat4($self->GetProjectionMatrix(view));
        }
        glm::mat4* GetHandleObjectTransfrom() { return new glm::mat4($self->GetHandleObjectTransfrom()); }
    }
    void SetHandleObject(InteractivePointPtr handle);
    void SetHandleObjectTransform(glm::mat4 const& transform);
    bool HasHandleMenu() const;
    void SetControllers(SB::VR::IControllerPtr first, SB::VR::IControllerPtr second);
    MenuViewIntersection GetIntersection(SB::VR::IControllerPtr controller, bool allViews);
    MenuViewIntersection GetIntersection(glm::vec3 origin, glm::vec3 direction, int hand);
    %extend {
        int GetPrevIntersection(int hand)
        {
            return lumetra::flatapi::DisplayHandGiven(hand) ? $self->GetPrevIntersection(hand) : -1;
        }
        void CursorDown(MenuViewIntersection hit) { $self->CursorDown(hit); }
        void CursorMove(MenuViewIntersection hit) { $self->CursorMove(hit); }
        void CursorUp(MenuViewIntersection hit) { $self->CursorUp(hit); }
        void HideCursor(int hand)
        {
            if (lumetra::flatapi::DisplayHandGiven(hand))
                $self->HideCursor(hand);
        }
        void ReleaseCursor(int hand)
        {
            if (lumetra::flatapi::DisplayHandGiven(hand))
                $self->ReleaseCursor(hand);
        }
        static unsigned char GetMask(int button) { return VirtualDisplay::GetMask(button); }
        SB::GUIScreen* GetSurface(int view)
        {
            if (!lumetra::flatapi::DisplayViewGiven(view))
                return nullptr;
            return new SB::GUIScreen($self->GetSurface(view));
        }
        glm::vec2 GetDPI() { return glm::vec2($self->GetDPI()); }
    }
    void SetScreenSize(SB::ScreenBufferSizes const& sizes);
    void ChangeWristMenuWidthHeight(float scale);
    int GetMode() const;
    void SetMode(int mode);
    int GetTransitionState() const;
    void StartTransitionToDedicatedMode();
    void StartTransitionToNormalMode();
    void TrigerFadeOut();
    void ResetPosition();
    void SetEnabled(bool on);
    %extend {
        bool IsViewVisible(int view)
        {
            return lumetra::flatapi::DisplayViewGiven(view) && $self->IsViewVisible(view);
        }
        void SetViewVisible(int view, bool visible)
        {
            if (lumetra::flatapi::DisplayViewGiven(view))
                $self->SetViewVisible(view, visible);
        }
    }
};

struct MenuViewIntersection
{
    float distance;
    glm::vec2 normalizedPosition;
    int view;
    int id;
};

// The screen saver; exhibit mode also switches the toolchain to its exhibit tools.
class ScreenSaver
{
public:
    ScreenSaver(Core* core);
    ~ScreenSaver();

    void Update(float dt);
    bool GetIsScreenSaverOn() const;
    bool GetIsExhibitMode() const;
    void SetIsExhibitMode(bool on);
    void SetToolchain(std::shared_ptr< Toolchain > toolchain);
};
