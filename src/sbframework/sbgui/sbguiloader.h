// GUILoader: turns GUI XML files into trees of SB::GUIElement. One loader serves the process
// (GetInstance); it knows the folder of the GUI files (the scheme path, "Menus/" in the
// application), the named colours of that folder's "_ColorVariables.xml", and the registry of
// named actor prototypes. Code that shows a panel calls LoadDOC with the file name, keeps the
// root it gets, reaches the parts it needs with GetElement by name, and attaches the root to an
// event manager.
//
// GUI XML (element and attribute names case-sensitive):
//
//   <gui>                                   the first element; its tag is not checked
//     <body name=".." class="..">           the root element node
//       <proxy shader="GUITexture" texture0="Panel.pvr" color="$Accent" uv0="0,0" uvt="1,1"/>
//       <position left.abs="0" width.rel="50" constAspect.abs="2"/>
//       <element name=".." class="Button" action=".." argument=".." actor="SlidingButton">
//         ... proxy, position and element children again ...
//       </element>
//     </body>
//   </gui>
//
// Element node attributes: "name", "class", "action", "argument" (empty when absent),
// "seconds" (a timeline's duration, default 10), "actor" (a registered actor name; absent or
// unknown: the default actor). Only the first "proxy" and "position" children are read;
// "element" children become child elements in document order.
//
// "proxy": the element's quad, drawn with the program of "shader" + ".vs" and ".fs" (below the
// shader manager's base path) through a material and instance named after the element; up to
// four textures "texture0" to "texture3" read from "Textures/" + name (the n-th non-empty name is
// bound to texture unit n; a missing file leaves that texture empty); "color" four numbers
// r,g,b,a (each read as an integer, its low 8 bits used, 0..255), or "$Name" for the text of a
// colour variable; "uv0" and "uvt" two integers each (low 8 bits) for the quad's texture offset
// and scale. Proxies are GL objects: without a GL context the loader builds the tree without
// quads (colours and UV values are still set), which lays out and handles events but draws
// nothing.
//
// "position": every attribute is one layout constraint, its name the keyword with its unit
// (SB::GUIElement::ParseLayoutConstraint), its value a number (0 when it is none), in attribute
// order. The root gets four more after its own: top, left, right and bottom at abs 0.
//
// Classes ("class" values):
//   "Static"            a plain SB::GUIElement: quad, no behaviour
//   "Button"            SB::Button, with action and argument
//   "DraggableWindow"   SB::DraggableWindow, with action and argument
//   "Draggable"         SB::Draggable, with action (argument empty)
//   "Histogram"         SB::Histogram
//   "Label"             SB::Label: "text", "font" (a text-engine style name), "align0" and
//                       "align1" (alignment words "TOP", "BOTTOM", "VCENTER", "LEFT", "RIGHT",
//                       "HCENTER"; the flags are align0's bit, RIGHT | BOTTOM when align0 is absent
//                       or no such word, OR align1's bit); no quad
//   "Slider", "ScrubbingSlider"                SB::Slider, SB::ScrubbingSlider: "min", "max" (0
//                       when absent), "increment" (-1); action and argument
//   "DoubleSlider", "DoubleScrubbingSlider"    "min", "max", "minIncrement", "minDecrement",
//                       "maxIncrement", "maxDecrement" (the steps -1 when absent); action, argument
//   "MultiSlider", "MultiScrubbingSlider"      "min", "max", "increment"; action and argument
//   "Timeline"          SB::Timeline: "seconds" (default 10) as its duration; its width is the
//                       value of the first width constraint of "position", whatever the unit
//   "ScrollWindow"      SB::ScrollWindow: "internalLengthPt" (default 1), "direction"
//                       ("horizontal" or "vertical"; anything else keeps vertical)
//   "CheckBox"          SB::CheckBox: action, argument, "checked" (bool, default false)
//   "RadioButton"       SB::RadioButton with its action and name; options come from SetItems;
//                       "actor" has no effect
//   anything else       a plain element without quad (its children are still created)
//
// Colour-variable file: scheme path + "_ColorVariables.xml", a root element whose "color"
// children each have "name" and "value", the value four comma-separated numbers r,g,b,a on a
// 0..255 scale (decimals allowed, blanks around each ignored); a missing or non-numeric number
// reads as 0 (the latter reported).
//
// Trees nest at most kMaxDepth levels below the body; deeper element nodes are reported and left
// out.
//
// Threads: loading runs on the frame-loop thread; the loader has no locks.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <glm/glm.hpp>
#include <pugixml.hpp>

#include "sbframework/sbgui/sbguiactor.h"
#include "sbframework/sbgui/sbguielement.h"

class GUILoader
{
public:
    // Deepest nesting of element nodes below the body that is loaded.
    static constexpr int kMaxDepth = 64;

    // The process's loader, created on first use (thread-safe).
    static GUILoader* GetInstance();

    GUILoader(const GUILoader&) = delete;
    GUILoader& operator=(const GUILoader&) = delete;

    // Stores the scheme path (the folder prefix of GUI files, ending with a slash) and loads its
    // colour variables.
    void SetSchemePath(const std::string& path);
    const std::string& GetSchemePath() const { return m_schemePath; }
    // (Re)reads the colour-variable file of the scheme path; nothing happens when there is none.
    void LoadColorVariables();
    // A colour variable (components 0..1); an unknown name is reported and gives (0, 0, 0, 0).
    glm::vec4 GetColorVariable(const std::string& name) const;
    // Stores the prototype under the name, replacing an earlier one (a null prototype removes
    // the name).
    void RegisterActor(const std::string& name, std::unique_ptr<SB::GUIActor> prototype);
    // A clone of the named prototype; null when none is registered under the name.
    std::unique_ptr<SB::GUIActor> CloneActor(const std::string& name) const;

    // The tree of the GUI file scheme path + fileName from the Resources location, owned by the
    // caller; null (reported) when the file is missing or has no "body".
    std::unique_ptr<SB::GUIElement> LoadDOC(const std::string& fileName);
    // The element of an element node with its subtree; never null.
    std::unique_ptr<SB::GUIElement> CreateElement(const pugi::xml_node& node);

private:
    GUILoader() = default;

    std::unique_ptr<SB::GUIElement> CreateElement(const pugi::xml_node& node, int depth);
    // The proxy of an element node's "proxy" child, for the element of that name.
    SB::RenderProxy CreateProxy(const pugi::xml_node& proxyNode, const std::string& elementName);

    std::map<std::string, std::unique_ptr<SB::GUIActor>> m_actors;
    std::map<std::string, glm::vec4> m_colors;
    std::map<std::string, std::string> m_colorTexts;
    std::string m_schemePath;
    bool m_reportedNoContext = false;
};
