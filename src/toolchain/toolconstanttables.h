// The small constant tables that the tool menus and the controller button labels read: the item
// labels of radio-button groups, the element names of tabbed menus, the avatar emotion names,
// status texts and the direction suffixes of button labels. Each table belongs to the tool (or
// the labels) that uses it, in a namespace of that user's; where two tools need the same list,
// each has its own copy. The tables are built when the library loads, before any tool exists,
// and never change.
//
// Meaning of an index, for the menus that use them:
// - channel names: a menu offers the first n entries, n the current project's channel count (1 to
//   4; 1 without a project), entry i standing for channel i;
// - resolution names: index 0 ("Low") is the setting "autoCountUseLowRes" on, 1 ("High") off;
// - mask modes: the region manager's mask edit mode (0 Paint, 1 Select, 2 Merge, 3 Delete,
//   4 Dilate); dilate directions: the setting "dilateDirLock" (0 YZ-planes ... 3 None);
// - tab lists: entry i of a tool's header list and of its panel list are one tab;
// - emotion names: the setting "avatarEmotion" (0 neutral ... 4 party); the multi-user menu's
//   elements for emotion e are e + "_button" and e + "_face";
// - direction suffixes: a button label whose key is one of them takes its text from the radial
//   menu of its hand.
// Texts with markup use the text engine's "<b>", "</b>" and colour tags "<c#RRGGBBAA>" ... "</c>".
#pragma once

#include <string>
#include <vector>

namespace ToolTables
{
namespace Counting
{
inline const std::vector<std::string> s_channelNames = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
inline const std::vector<std::string> s_resolutionNames = {"Low", "High"};
inline const std::vector<std::string> s_countingTabContentNames = {"manualTabContent", "automatedTabContent",
                                                                   "proofreadTabContent"};
inline const std::vector<std::string> s_countingTabNames = {"manualTab", "automatedTab", "proofreadTab"};
} // namespace Counting

namespace CutPlane
{
inline const std::vector<std::string> s_cutPlaneTabContentNames = {"settingsTabContent", "cutsTabContent"};
inline const std::vector<std::string> s_cutPlaneTabNames = {"settingsTab", "cutsTab"};
} // namespace CutPlane

namespace Multiplayer
{
inline const std::vector<std::string> s_emotionNames = {"neutral", "happy", "sad", "angry", "party"};
} // namespace Multiplayer

namespace Roi
{
inline const std::vector<std::string> s_channelNames = {"Ch. 1", "Ch. 2", "Ch. 3", "Ch. 4"};
inline const std::vector<std::string> s_dilateDirectionNames = {"YZ-planes", "XZ-planes", "XY-planes", "None"};
inline const std::vector<std::string> s_maskModeNames = {"Paint", "Select", "Merge", "Delete", "Dilate"};
inline const std::vector<std::string> s_roiTabContentNames = {"generalTabContent", "meshesTabContent",
                                                              "segmentationTabContent"};
inline const std::vector<std::string> s_roiTabNames = {"generalTab", "meshesTab", "segmentationTab"};
} // namespace Roi

namespace ButtonLabels
{
inline const std::vector<std::string> s_radialDirectionSuffixes = {"_up", "_down", "_left", "_right", "_center"};
} // namespace ButtonLabels

namespace MeshSelector
{
// The row of the tag list that stands for all surfaces: its opacity slider sets the opacity of
// every surface, never that of a tag named like it.
inline const std::string s_allSurfacesLabel = "<b>All Surfaces</b>";
} // namespace MeshSelector

namespace VoiceRecorder
{
// The status text of the element "state_description" while the audio recorder's state is 0 and
// while it is 1.
inline const std::string s_recorderIdleLabel = "<b><c#FFFFFF88>IDLE</c></b>";
inline const std::string s_recorderRecordingLabel = "<b><c#FFFFFF88>RECORDING</c></b>";
} // namespace VoiceRecorder
} // namespace ToolTables
