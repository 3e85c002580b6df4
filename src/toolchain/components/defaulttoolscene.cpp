/*
 * Turns XML settings into a controller model that follows the real controller's pose and input.
 * Initialize stores the file names, moving parts and hidden nodes; CreateDisplay then loads the
 * file for the headset and hand and resolves node names to raw pointers into the tree, so it has
 * to run after Initialize. Render poses the model through Draw, which fills two queues: the
 * caller's with the model and the scene's own with the body highlight. Touch events and setters
 * only store state, which the next Draw reads.
 */
#include "toolchain/components/defaulttoolscene.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "core.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbvr/ivr.h"
#include "toolchain/tool.h"
#include "toolchain/toolfactory/componentparameters.h"
#include "vrselector/vrselector.h"

namespace
{
// A "part" input names its axis by digits after "axis"; no controller has this many axes.
constexpr int32_t kMaxAxisIndex = 1 << 20;

// The leading decimal digits of text from position at (0 when there are none).
int32_t LeadingNumber(const std::string& text, size_t at)
{
    int32_t value = 0;
    for (size_t i = at; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        // The cap is tested after each digit, so value is at most 1048576 before the next
        // multiplication and the product stays far inside int32_t, however many digits follow.
        // "axis12" read from position 4 gives 1, then 1 * 10 + 2 = 12.
        value = value * 10 + (text[i] - '0');
        if (value > kMaxAxisIndex)
            return kMaxAxisIndex;
    }
    return value;
}

std::string ReadString(const ComponentParameters& parameters, const char* name)
{
    return ComponentParameterRead<std::string>(parameters.Find(name));
}

// The highlight program's float uniform, when it has one.
void SetFloatUniform(const SB::Shader& shader, const char* name, float value)
{
    const SB::Shader::Uniform uniform = shader.GetUniform(name);
    if (uniform.location != -1)
        glUniform1f(uniform.location, value);
}
} // namespace

DefaultToolScene::DefaultToolScene(Tool* owner)
    : ToolComponent(owner), m_highlightQueue(std::make_unique<SB::RenderQueue>())
{
}

// The header only forward-declares SB::RenderQueue, and destroying the unique_ptr needs the
// complete type, so the destructor has to be defined here, where the queue's header is included.
DefaultToolScene::~DefaultToolScene() = default;

int DefaultToolScene::GetComponentTypeId()
{
    // The number is drawn once, at the first call, and stays the same for the rest of the run. It
    // depends on the order of first calls, so it is no value to store between runs.
    static const int id = NextComponentTypeId();
    return id;
}

bool DefaultToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (button == SB::VR::BUTTON_THUMB)
        SetTrackpadTouched(std::move(controller), true);
    return false;
}

bool DefaultToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (button == SB::VR::BUTTON_THUMB)
        SetTrackpadTouched(std::move(controller), false);
    return false;
}

bool DefaultToolScene::HidesDisplay()
{
    return false;
}

MovingPart DefaultToolScene::ReadMovingPart(const pugi::xml_node& element)
{
    const ComponentParameters parameters = ReadComponentParameters(element);
    MovingPart part;
    part.nodeName = ReadString(parameters, "node");
    part.scale = ComponentParameterRead<float>(parameters.Find("scale"));
    part.transformType = ReadString(parameters, "transformType") == "rotate" ? MovingPart::Rotate
                                                                              : MovingPart::Translate;
    // "axis" wins when "axis_x" is given too. With neither, axisX stays zero: a rotating part then
    // keeps its loaded pose, and a translating one moves along axis_y alone.
    if (parameters.Contains("axis"))
        part.axisX = ComponentParameterRead<glm::vec3>(parameters.Find("axis"));
    else if (parameters.Contains("axis_x"))
        part.axisX = ComponentParameterRead<glm::vec3>(parameters.Find("axis_x"));
    if (parameters.Contains("axis_y"))
        part.axisY = ComponentParameterRead<glm::vec3>(parameters.Find("axis_y"));

    const std::string input = ReadString(parameters, "input");
    // The input is matched by prefix and case counts. "axis2" gives index 2, plain "axis" gives 0,
    // and "axis2x" also gives 2, because reading stops at the first character that is no digit.
    if (input.compare(0, 4, "axis") == 0)
    {
        part.inputKind = MovingPart::AxisInput;
        part.axisIndex = LeadingNumber(input, 4);
    }
    else if (input.compare(0, 6, "button") == 0)
    {
        // A button name other than these four gives the part no input.
        const std::string button = input.substr(6);
        const struct
        {
            const char* name;
            int32_t id;
        } buttons[] = {{"Menu", SB::VR::BUTTON_MENU},
                       {"Grip", SB::VR::BUTTON_GRIP},
                       {"Touchpad", SB::VR::BUTTON_THUMB},
                       {"Trigger", SB::VR::BUTTON_TRIGGER}};
        // For "buttonTrigger" the text after the sixth character is "Trigger", which selects
        // BUTTON_TRIGGER. Without a match inputKind stays NoInput, and the part rests at its
        // loaded pose.
        for (const auto& candidate : buttons)
            if (button == candidate.name)
            {
                part.inputKind = MovingPart::ButtonInput;
                part.buttonId = candidate.id;
            }
    }
    return part;
}

void DefaultToolScene::Initialize(const pugi::xml_node& element)
{
    // pugixml returns an empty node for a missing child, and looking for children in it again
    // gives empty nodes, so without "handlePrimary" both loops below run zero times.
    const pugi::xml_node handle = element.child("handlePrimary");
    const ComponentParameters parameters = ReadComponentParameters(handle);
    // The configuration is this element's alone, also when a scene is configured again.
    m_model.indicatorModel.clear();
    // This also drops the node pointers found by an earlier CreateDisplay. A model already loaded
    // stays in place, but its parts do not move until CreateDisplay resolves the new list.
    m_model.movingParts.clear();
    m_model.nodesToHide.clear();
    m_model.viveModel = ReadString(parameters, "viveModel");
    m_model.oculusModelLeft = ReadString(parameters, "oculusModelLeft");
    m_model.oculusModelRight = ReadString(parameters, "oculusModelRight");
    m_model.windowsModelLeft = ReadString(parameters, "windowsModelLeft");
    m_model.windowsModelRight = ReadString(parameters, "windowsModelRight");
    if (parameters.Contains("indicator"))
        m_model.indicatorModel = ReadString(parameters, "indicator");

    for (pugi::xml_node part = handle.child("MovingParts").child("part"); part; part = part.next_sibling("part"))
        m_model.movingParts.push_back(ReadMovingPart(part));
    for (pugi::xml_node hide = handle.child("node_to_hide"); hide; hide = hide.next_sibling("node_to_hide"))
        m_model.nodesToHide.emplace_back(hide.attribute("name").value());

    // A program is a GL object: without a context there is none to draw the highlight with.
    if (SB::GLFunctionsLoaded())
        m_highlightShader = SB::ShaderManager::Instance()->GetShader("HighlightedSurface.fs", "HighlightedSurface.vs", "");
}

void DefaultToolScene::CreateDisplay(bool rightHand)
{
    // The owner, its core, the selector and the device may each be missing; the kind then stays
    // HMD_OTHER and the Vive path is used.
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    int kind = SB::VR::HMD_OTHER;
    if (VRSelector* selector = core ? core->GetVRSelector() : nullptr)
        if (const std::shared_ptr<SB::VR::IVR> device = selector->GetVR())
            kind = device->GetHMDType();
    std::string path = m_model.viveModel;
    if (kind == SB::VR::HMD_OCULUS)
        path = rightHand ? m_model.oculusModelRight : m_model.oculusModelLeft;
    else if (kind == SB::VR::HMD_WINDOWS_MR)
        path = rightHand ? m_model.windowsModelRight : m_model.windowsModelLeft;

    // Releasing the root may destroy the old tree, and the raw pointers lead into it. They are
    // cleared here, ahead of the early return for a failed load, so that none is left dangling
    // when no new model arrives.
    m_model.root.reset();
    m_model.trackPipNode = nullptr;
    m_model.bodyHighlightNode = nullptr;
    m_model.indicatorNode = nullptr;
    for (MovingPart& part : m_model.movingParts)
    {
        part.node = nullptr;
        part.initialMatrix = glm::mat4(1.0f);
    }
    m_model.trackpadTouched = false;
    // Stored before loading is tried, so it names the chosen file even when the load fails and the
    // root stays empty.
    m_model.loadedPath = path;

    // The loader reports a file that cannot be read and then gives an empty root: such a model
    // is no display.
    auto load = [this](const std::string& file) -> std::unique_ptr<SB::SceneNode>
    {
        SB::Scene loader;
        loader.SetMaterialFactory(m_materialFactory);
        std::unique_ptr<SB::SceneNode> loaded(loader.Load(file.c_str(), false));
        if (loaded && loaded->GetChildCount() == 0 && loaded->m_proxies.empty())
            loaded.reset();
        return loaded;
    };
    std::unique_ptr<SB::SceneNode> root = load(path);
    if (!root)
        return;
    m_model.root = std::shared_ptr<SB::SceneNode>(root.release());
    // The indicator is attached before the upload and the lookups below, so that
    // FindNode("indicator") finds its holder in the finished tree. If this extra file fails to
    // load, the controller model is kept without it.
    if (!m_model.indicatorModel.empty())
        if (std::unique_ptr<SB::SceneNode> indicator = load(m_model.indicatorModel))
        {
            // The extra model hangs below a node named "indicator", which shows and hides it.
            auto* holder = new SB::SceneNode("indicator", m_model.root.get());
            m_model.root->AddChild(holder);
            holder->AddChild(indicator.release());
        }
    // Meshes go to the GPU only where there is a GL context; without one the tree is built alone.
    if (SB::GLFunctionsLoaded())
        m_model.root->UploadMeshes(true);

    for (MovingPart& part : m_model.movingParts)
    {
        // The loaded matrix is kept as the rest pose from which later frames are computed. A node
        // without matrices keeps the identity set above.
        part.node = m_model.root->FindNode(part.nodeName);
        if (part.node && !part.node->m_localMatrices.empty())
            part.initialMatrix = part.node->m_localMatrices[0];
    }
    // This hiding is done once per load. It does not last for the indicator and the pip, whose
    // visibility is written again on each draw.
    for (const std::string& name : m_model.nodesToHide)
        if (SB::SceneNode* node = m_model.root->FindNode(name))
            node->m_visible = false;
    m_model.indicatorNode = m_model.root->FindNode("indicator");
    m_model.trackPipNode = m_model.root->FindNode("track_pip_group1");
    m_model.bodyHighlightNode = m_model.root->FindNode("body_highlight");
    if (m_model.trackPipNode)
        m_model.trackPipNode->m_visible = false;
    if (m_model.bodyHighlightNode)
        m_model.bodyHighlightNode->m_visible = false;
    // The screen shows only a scene's display picture, drawn by that scene alone; a blank quad
    // is never drawn with the model.
    if (SB::SceneNode* screen = m_model.root->FindNode("display"))
        screen->m_visible = false;
}

// The highlight pass has to follow Draw, which queues its node, and it runs before the model queue
// is drawn. Without a camera the queue is emptied, so that this frame's entries do not pile up
// into the next.
void DefaultToolScene::Render(SB::RenderQueue& queue, SB::Camera* camera)
{
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    Draw(m_model, controller, queue, camera);
    DrawHighlightedSurfaces(camera);
    if (camera)
        queue.Draw(*camera);
    else
        queue.Clear();
}

std::shared_ptr<SB::SceneNode> DefaultToolScene::GetDisplay()
{
    return m_model.root;
}

void DefaultToolScene::SetBodyHighlight(bool on)
{
    // Takes effect at the next Draw; a highlight already queued is still drawn after switching it
    // off.
    m_model.bodyHighlight = on;
}

bool DefaultToolScene::GetBodyHighlight()
{
    return m_model.bodyHighlight;
}

void DefaultToolScene::SetIndicatorVisible(bool visible)
{
    m_indicatorVisible = visible;
}

void DefaultToolScene::SetGrabFlag(bool on) { m_grabFlag = on; }
bool DefaultToolScene::GetGrabFlag() const { return m_grabFlag; }
void DefaultToolScene::SetDisplayFlag(bool on) { m_displayFlag = on; }
bool DefaultToolScene::GetDisplayFlag() const { return m_displayFlag; }

void DefaultToolScene::Draw(ControllerModel& model, SB::VR::IControllerPtr controller, SB::RenderQueue& queue,
                            SB::Camera*)
{
    // The flags come from the scene, while the nodes come from the model passed in.
    model.displayFlag = m_displayFlag;
    // Set before DrawDisplayContent queues the tree, so the change shows in this frame.
    if (model.indicatorNode)
        model.indicatorNode->m_visible = m_indicatorVisible;
    DrawDisplayContent(model, queue, std::move(controller));
    // What an earlier frame queued and no highlight pass drew is dropped.
    m_highlightQueue->Clear();
    m_highlightPending = false;
    // Queued after the root has been posed, because the highlight node hangs below it and takes
    // its place from it. Without a controller the root keeps its last pose.
    if (model.bodyHighlight && model.bodyHighlightNode)
    {
        m_highlightQueue->AddNode(*model.bodyHighlightNode);
        m_highlightPending = true;
    }
}

void DefaultToolScene::DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue,
                                          SB::VR::IControllerPtr controller)
{
    if (!controller || !model.root)
        return;
    glm::vec3 position;
    glm::mat4 orientation;
    ControllerPoseInScene(*controller, position, orientation);
    // Entry 0 is written directly below, so it has to exist first. The product turns the model
    // about its own origin and then moves it to the controller's position; MarkDirty has to follow
    // because the matrix is changed behind the node's back.
    if (model.root->m_localMatrices.empty())
        model.root->m_localMatrices.emplace_back(1.0f);
    model.root->m_localMatrices[0] = glm::translate(glm::mat4(1.0f), position) * orientation;
    model.root->MarkDirty();

    const std::vector<glm::vec2>& axes = controller->GetAxes();
    const std::vector<int>& buttons = controller->GetButtons();
    for (MovingPart& part : model.movingParts)
    {
        if (!part.node)
            continue;
        glm::vec2 input(0.0f);
        if (part.inputKind == MovingPart::AxisInput)
        {
            // An index the controller does not have leaves the input at zero, so "axis3" on a
            // controller with two axes holds the part at its rest pose.
            if (part.axisIndex >= 0 && static_cast<size_t>(part.axisIndex) < axes.size())
                input = axes[static_cast<size_t>(part.axisIndex)];
        }
        else if (part.inputKind == MovingPart::ButtonInput)
        {
            // Only the pressed bit counts; other state bits in the same value are ignored. The
            // input becomes 0 or 1 in x alone, so a button part jumps between two poses and never
            // uses axis_y.
            const bool pressed = part.buttonId >= 0 && static_cast<size_t>(part.buttonId) < buttons.size() &&
                                 (buttons[static_cast<size_t>(part.buttonId)] & SB::VR::kButtonPressed) != 0;
            input.x = pressed ? 1.0f : 0.0f;
        }
        // Starting from the loaded matrix each time keeps the motion from adding up over frames.
        // With scale 0.5, a pressed button turns a rotating part by 1 * 0.5 = 0.5 radians, and
        // releasing it restores the rest pose.
        glm::mat4 local = part.initialMatrix;
        if (part.transformType == MovingPart::Rotate)
        {
            // A part without an axis has nothing to turn about.
            const float length = glm::length(part.axisX);
            // The finite test also rejects an axis with NaN or infinite components. Dividing by
            // the length makes the angle independent of it: (0, 0, 2) turns the part just as (0,
            // 0, 1) does.
            if (length > 0.0f && std::isfinite(length))
                local = glm::rotate(local, input.x * part.scale, part.axisX / length);
        }
        else
        {
            // Here the axis length does count: input 0.5, scale 0.01 and axis (0, 0, 2) move the
            // part by 0.01. glm::translate multiplies on the right, so the directions are those of
            // the node's own loaded frame, not of the scene.
            local = glm::translate(local, input.x * part.scale * part.axisX);
            local = glm::translate(local, input.y * part.scale * part.axisY);
        }
        if (part.node->m_localMatrices.empty())
            part.node->m_localMatrices.emplace_back(1.0f);
        part.node->m_localMatrices[0] = local;
        part.node->MarkDirty();
    }
    if (model.trackPipNode)
        model.trackPipNode->m_visible = model.trackpadTouched;
    queue.AddNode(*model.root);
}

void DefaultToolScene::SetTrackpadTouched(SB::VR::IControllerPtr, bool touched)
{
    m_model.trackpadTouched = touched;
}

void DefaultToolScene::DrawHighlightedSurfaces(SB::Camera* camera)
{
    if (!m_highlightPending)
        return;
    // Cleared before any exit below, so one Draw leads to at most one highlight pass.
    m_highlightPending = false;
    if (!camera || !m_highlightShader || !m_highlightShader->IsUsable())
    {
        m_highlightQueue->Clear();
        return;
    }
    // The depth and culling state is read before it is changed, so that the drawing that follows
    // finds it as it was.
    GLint depthFunction = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    const GLboolean cullFace = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    // GL_ALWAYS lets the highlight through whatever depth is stored. The depth test itself is not
    // switched off, since GL writes no depth while it is disabled.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);

    // glUniform calls act on the program in use, so it is bound before any uniform is set.
    SB::UseProgram(m_highlightShader->GetProgramID());
    SetFloatUniform(*m_highlightShader, "u_instanced", 1.0f);
    const SB::Shader::Uniform colour = m_highlightShader->GetUniform("u_highlightColor");
    if (colour.location != -1)
        glUniform4f(colour.location, kHighlightColor.r, kHighlightColor.g, kHighlightColor.b, kHighlightColor.a);
    SetFloatUniform(*m_highlightShader, "u_mode", 1.0f);
    m_highlightQueue->DrawWithShader(*camera, *m_highlightShader, false);
    SetFloatUniform(*m_highlightShader, "u_mode", 0.0f);
    m_highlightQueue->DrawWithShader(*camera, *m_highlightShader, true);

    // Culling was disabled above, so only the case where it had been on needs restoring.
    if (cullFace)
        glEnable(GL_CULL_FACE);
    glDepthMask(depthMask);
    glDepthFunc(static_cast<GLenum>(depthFunction));
}
