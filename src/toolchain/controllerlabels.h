// ControllerLabels: the small text labels that float beside a controller's buttons and say what
// each does with the tool in that hand. The toolchain owns one; Init loads the constants once
// from the resource "ControllerConstants.xml", and every frame the toolchain asks for the labels
// of each hand (DrawLabels), which are queued into the core's geometry renderer as textured
// billboards with a faint leader line to the controller.
//
// "ControllerConstants.xml" (pugixml, default options, automatic encoding):
//
//   <constants>                                  the first one is read
//     <colors>                                   vec4 table[name] = value
//       <vec4 name="font_color" value="255 255 255 255"/>   label text colour, 0..255
//       <vec4 name="bg_color" value="0.1 0.1 0.1 0.85"/>    label background, 0..1
//     </colors>
//     <offsets>
//       <device name="oculus_l">                 vec4 table[device name + vec4 name]
//         <vec4 name="_trigger_offset" value="x y z w"/>      label anchor on the controller
//         <vec4 name="_trigger_ref_offset" value="x y z w"/>  leader line's end
//       </device>
//       <component name="radialMenu"> ... </component>      read after every device, so a
//     </offsets>                                            component's value wins
//     <strings>
//       <tool name="transformTool">              text table[tool + string name + state]
//         <string name="_trigger_str" state="1" value="Grab"/>  state missing or empty: "0"
//       </tool>
//     </strings>
//   </constants>
//
// The sections are read in the order colors, offsets, strings; a later key replaces an earlier
// one; other elements are ignored. vec4 values are four blank-separated numbers (missing ones
// read as 0); a value that is not finite is refused and reported. A file that does not parse is
// reported with the parser's status and byte offset, and what was read before the fault is used.
//
// Keys drawn: family prefix D ("vive"; "oculus" and "win" followed by "_r" or "_l" for the hand;
// "radialMenu" for the touch-pad labels) + button suffix + "_offset" / "_ref_offset"; texts
// tool name + suffix + "_str" + label state. Button suffixes: "_menu", "_grip", "_trigger",
// "_dial"; touch pad: "_up", "_down", "_left", "_right", "_center" (texts from the tool's radial
// menu). A label containing "Teleport" is hidden in exhibit mode, in demo mode and while
// "enableTeleport" is off.
//
// Threads: the frame-loop thread only.
#pragma once

#include <map>
#include <string>

#include <glm/glm.hpp>

#include "sbframework/sbvr/trackeddevice.h"

class Tool;

class ControllerLabels
{
public:
    static constexpr const char* kFileName = "ControllerConstants.xml";
    static constexpr const char* kFontStyle = "ControllerLabel";
    // Billboard and leader line sizes.
    static constexpr float kLabelSize = 0.00065f;
    static constexpr float kLeaderSize = 0.0005f;
    // A larger file is not the constants file.
    static constexpr uint64_t kMaxFileBytes = 4u << 20;

    // Looks up the font style; the tables stay empty.
    ControllerLabels();

    // Reads the constants file into the tables (missing: nothing changes).
    void LoadConstants();
    // Queues the labels of the controller for the tool active on it.
    void DrawLabels(SB::VR::IControllerPtr controller, Tool* tool);
    // Queues one label (and its leader line when drawLeader).
    void DrawLabel(SB::VR::IControllerPtr controller, Tool* tool, std::string suffix, bool drawLeader, int state);

    // The family prefix of a headset kind: 1 "oculus", 2 "win", any other "vive".
    static std::string FamilyPrefix(int hmdType);
    // The offset and leader keys and the text key a label of a suffix uses.
    static std::string OffsetKey(const std::string& family, bool right, const std::string& suffix, bool leader);
    static std::string TextKey(const std::string& toolName, const std::string& suffix, int state);

    // The tables (a missing key reads as zero and stays in the table, as drawing does).
    glm::vec4 GetVec4(const std::string& key) { return m_vec4s[key]; }
    std::string GetText(const std::string& key) { return m_texts[key]; }
    glm::ivec2 GetTextSize(const std::string& key) { return m_textSizes[key]; }
    bool HasText(const std::string& key) const { return m_texts.count(key) != 0; }
    int GetFontId() const { return m_fontId; }

private:
    int m_fontId = 0;
    std::map<std::string, glm::vec4> m_vec4s;
    std::map<std::string, glm::ivec2> m_textSizes;
    std::map<std::string, std::string> m_texts;
};
