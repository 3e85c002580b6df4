// DefaultToolScene: the scene component of a tool, which draws the controller in the user's
// hand. It loads the 3-D model of the hand-held controller that matches the connected headset,
// moves the model's buttons, trigger and stick with the real controller's input, shows or hides
// a few marker nodes (the indicator, the touch-pad pip, the body highlight) and draws a glowing
// outline over the controller body when a tool asks for it.
//
// Every scene class of the tools derives from it and shares its storage key (a tool has at most
// one scene, reached through Tool::GetScene). Derived scenes override OnTouch, OnUntouch (and
// OnButtonRelease), the destructor, Initialize, Update, CreateDisplay, Render and
// DrawDisplayContent, calling the base first; an overriding Render performs the base's three
// steps (Draw, DrawHighlightedSurfaces, drawing the queue) before its own drawing.
//
// Configuration (the component's element of "Toolchain.xml"):
//
//   <component class="DefaultToolScene" ...>
//     <handlePrimary>
//       <parameter name="viveModel" type="string" value="models/Controllers/ViveController.bdae"/>
//       <parameter name="oculusModelLeft" .../> <parameter name="oculusModelRight" .../>
//       <parameter name="windowsModelLeft" .../> <parameter name="windowsModelRight" .../>
//       <parameter name="indicator" type="string" value="..."/>     optional extra model
//       <MovingParts>
//         <part name="label">                                        one moving part each
//           <parameter name="node" type="string" value="trigger"/>  model node that moves
//           <parameter name="transformType" type="string" value="rotate"/>  else: translate
//           <parameter name="input" type="string" value="buttonTrigger"/>
//                      "axis<n>" (axis n, 0 without digits), "button" + Menu, Grip, Touchpad or
//                      Trigger; anything else: no input
//           <parameter name="scale" type="float" value="0.5"/>   radians or units per input
//           <parameter name="axis" type="vec3" .../>   or "axis_x"; and "axis_y" (translate)
//         </part>
//       </MovingParts>
//       <node_to_hide name="..."/>                                   hidden after loading
//     </handlePrimary>
//   </component>
//
// The model is chosen when the display is created: headset kind 1 (Oculus) takes the Oculus
// model of the hand, kind 2 (Windows Mixed Reality) the Windows model of the hand, every other
// kind (and no device) the Vive model. A model that does not load leaves the display empty.
// Nodes named in the configuration that the model lacks are skipped. Marker nodes the scene
// looks for: "indicator" (shown while SetIndicatorVisible is on), "track_pip_group1" (shown
// while a finger rests on the touch pad) and "body_highlight" (hidden; drawn only by the
// highlight pass, in the colour (1.0, 0.6, 0.02, 1.0), in front of everything, while
// SetBodyHighlight is on) and "display" (the controller's small screen: hidden; a scene with a
// ControllerDisplay draws it alone, textured with its picture). The highlight pass puts back the cull-face switch, the depth mask and
// the depth function it found.
//
// Ownership: the model tree belongs to the scene and to whoever holds GetDisplay's pointer.
// Threads: the frame-loop thread that owns the GL context; no locks. Without a GL context the
// model tree is built but its meshes are not uploaded, the highlight program is not loaded and
// the pass draws nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Camera;
class IMaterialFactory;
class RenderQueue;
class SceneNode;
class Shader;
} // namespace SB

// One model node that follows the controller's input.
struct MovingPart
{
    enum TransformType : int32_t
    {
        Rotate = 0,
        Translate = 1
    };
    enum InputKind : int32_t
    {
        NoInput = 0,
        AxisInput = 1,
        ButtonInput = 2
    };

    std::string nodeName;
    // Found after loading; null when the model has no such node.
    SB::SceneNode* node = nullptr;
    // Input value to radians (rotate) or scene units (translate).
    float scale = 0.0f;
    // The rotation axis, or the two translation directions.
    glm::vec3 axisX{0.0f};
    glm::vec3 axisY{0.0f};
    int32_t transformType = Translate;
    int32_t inputKind = NoInput;
    // The controller's button-state index (inputKind ButtonInput).
    int32_t buttonId = 0;
    // The node's local matrix as loaded.
    glm::mat4 initialMatrix{1.0f};
    // The controller's axis index (inputKind AxisInput).
    int32_t axisIndex = 0;
};

// The loaded controller model and its configuration.
struct ControllerModel
{
    std::shared_ptr<SB::SceneNode> root;
    SB::SceneNode* trackPipNode = nullptr;
    SB::SceneNode* bodyHighlightNode = nullptr;
    SB::SceneNode* indicatorNode = nullptr;
    std::vector<MovingPart> movingParts;
    std::string viveModel;
    std::string oculusModelLeft;
    std::string oculusModelRight;
    std::string windowsModelLeft;
    std::string windowsModelRight;
    std::string indicatorModel;
    std::vector<std::string> nodesToHide;
    bool trackpadTouched = false;
    bool bodyHighlight = false;
    // The scene's display flag as Draw last copied it (DefaultToolScene::SetDisplayFlag).
    bool displayFlag = false;
    // The file the display was last loaded from (empty before the first CreateDisplay).
    std::string loadedPath;
};

class DefaultToolScene : public ToolComponent
{
public:
    // The highlight colour of the body outline.
    static constexpr glm::vec4 kHighlightColor{1.0f, 0.6f, 0.02f, 1.0f};

    explicit DefaultToolScene(Tool* owner);
    static int GetComponentTypeId();

    // --- ToolComponent -----------------------------------------------------------------------

    // Touching the touch pad (button 3) shows the pip, lifting the finger hides it; the scene
    // never uses an event.
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    ~DefaultToolScene() override;
    // Reads the model configuration of the element's "handlePrimary" child and loads the
    // highlight program ("HighlightedSurface.fs" / "HighlightedSurface.vs").
    void Initialize(const pugi::xml_node& element) override;
    // The tool creates and draws the display.
    bool HidesDisplay() override;

    // --- The scene's own operations ------------------------------------------------------

    // Loads the controller model for the hand (true: right), replacing the previous one and
    // finding its nodes again; resets the touch-pad state.
    virtual void CreateDisplay(bool rightHand);
    // One frame: Draw with the owner's controller, DrawHighlightedSurfaces, then draws the
    // queue with the camera (which empties it).
    virtual void Render(SB::RenderQueue& queue, SB::Camera* camera);
    // The model's root; empty before a display was created or when its model did not load.
    virtual std::shared_ptr<SB::SceneNode> GetDisplay();
    virtual void SetBodyHighlight(bool on);
    virtual bool GetBodyHighlight();
    virtual void SetIndicatorVisible(bool visible);
    // Shows the indicator as asked, poses and queues the model (DrawDisplayContent), and queues
    // the body highlight for the highlight pass when it is on.
    virtual void Draw(ControllerModel& model, SB::VR::IControllerPtr controller, SB::RenderQueue& queue,
                      SB::Camera* camera);
    // Places the model at the controller's pose in the scene, moves its moving parts by the
    // controller's input, shows the pip while the pad is touched and adds the model to the
    // queue; nothing without a controller or a model.
    virtual void DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue, SB::VR::IControllerPtr controller);
    virtual void SetTrackpadTouched(SB::VR::IControllerPtr controller, bool touched);
    // Draws the body highlight queued by Draw twice (mode 1, then mode 0) with the highlight
    // program, in front of everything; nothing when none is queued.
    virtual void DrawHighlightedSurfaces(SB::Camera* camera);

    // The material factory used when the model is loaded (not owned; the tool sets the core's
    // right before CreateDisplay).
    void SetMaterialFactory(SB::IMaterialFactory* factory) { m_materialFactory = factory; }
    ControllerModel& GetModel() { return m_model; }
    const ControllerModel& GetModel() const { return m_model; }
    bool GetIndicatorVisible() const { return m_indicatorVisible; }
    bool IsHighlightPending() const { return m_highlightPending; }
    SB::Shader* GetHighlightShader() const { return m_highlightShader; }

    // Two flags a tool's logic sets for its scene. The grab flag is set while the logic holds a
    // grabbed object with the trigger (the transformation tool sets it when it shows no bounding
    // boxes); the display flag tells the display what the logic moves (the transformation tool:
    // surfaces only), and Draw copies it into the display's model every frame. Both false after
    // construction.
    virtual void SetGrabFlag(bool on);
    virtual bool GetGrabFlag() const;
    virtual void SetDisplayFlag(bool on);
    virtual bool GetDisplayFlag() const;

    // Reads one moving part from the "parameter" children of a "part" element.
    static MovingPart ReadMovingPart(const pugi::xml_node& part);

private:
    SB::IMaterialFactory* m_materialFactory = nullptr;
    bool m_indicatorVisible = false;
    ControllerModel m_model;
    SB::Shader* m_highlightShader = nullptr;
    std::unique_ptr<SB::RenderQueue> m_highlightQueue;
    bool m_highlightPending = false;
    bool m_grabFlag = false;
    bool m_displayFlag = false;
};
