// The constant tables of the tool menus and button labels: channel items count from 1, the tab
// header and panel lists pair up by index, the indices the settings store mean what the menus
// show, and the texts with markup are well formed for the text engine.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "toolchain/toolconstanttables.h"

namespace
{
// Tags "<b>", "</b>", "<c#" + eight hex digits + ">", "</c>", properly nested, around plain text.
bool WellFormedMarkup(const std::string& text)
{
    static const std::regex tag("<(/?b|c#[0-9A-Fa-f]{8}|/c)>");
    std::vector<char> open;
    std::string plain;
    size_t at = 0;
    for (std::sregex_iterator i(text.begin(), text.end(), tag), end; i != end; ++i)
    {
        plain += text.substr(at, size_t(i->position()) - at);
        at = size_t(i->position() + i->length());
        const std::string t = (*i)[1];
        if (t[0] != '/')
            open.push_back(t[0]);
        else if (open.empty() || open.back() != t[1])
            return false;
        else
            open.pop_back();
    }
    plain += text.substr(at);
    return open.empty() && plain.find_first_of("<>") == std::string::npos;
}
} // namespace

TEST(ToolConstantTables, ChannelItemsCountFromOne)
{
    for (const auto* names : {&ToolTables::Counting::s_channelNames, &ToolTables::Roi::s_channelNames})
    {
        ASSERT_EQ(names->size(), 4u);
        for (size_t i = 0; i < names->size(); ++i)
            EXPECT_EQ((*names)[i], "Ch. " + std::to_string(i + 1));
    }
    // Each tool keeps its own copy.
    EXPECT_NE(&ToolTables::Counting::s_channelNames, &ToolTables::Roi::s_channelNames);
}

TEST(ToolConstantTables, TabHeadersAndPanelsPairUp)
{
    const struct
    {
        const std::vector<std::string>& headers;
        const std::vector<std::string>& panels;
    } tools[] = {{ToolTables::Counting::s_countingTabNames, ToolTables::Counting::s_countingTabContentNames},
                 {ToolTables::CutPlane::s_cutPlaneTabNames, ToolTables::CutPlane::s_cutPlaneTabContentNames},
                 {ToolTables::Roi::s_roiTabNames, ToolTables::Roi::s_roiTabContentNames}};
    for (const auto& tool : tools)
    {
        ASSERT_EQ(tool.headers.size(), tool.panels.size());
        for (size_t i = 0; i < tool.headers.size(); ++i)
            EXPECT_EQ(tool.headers[i] + "Content", tool.panels[i]);
    }
    EXPECT_EQ(ToolTables::Counting::s_countingTabNames,
              (std::vector<std::string>{"manualTab", "automatedTab", "proofreadTab"}));
    EXPECT_EQ(ToolTables::CutPlane::s_cutPlaneTabNames, (std::vector<std::string>{"settingsTab", "cutsTab"}));
    EXPECT_EQ(ToolTables::Roi::s_roiTabNames, (std::vector<std::string>{"generalTab", "meshesTab", "segmentationTab"}));
}

// The stored indices: "autoCountUseLowRes" on is item 0, "dilateDirLock" 3 is "None", mask mode 4
// is "Dilate", "avatarEmotion" 4 is "party"; the radial suffixes in button order up, down, left,
// right, centre.
TEST(ToolConstantTables, StoredIndicesNameTheirItems)
{
    EXPECT_EQ(ToolTables::Counting::s_resolutionNames, (std::vector<std::string>{"Low", "High"}));
    EXPECT_EQ(ToolTables::Roi::s_dilateDirectionNames,
              (std::vector<std::string>{"YZ-planes", "XZ-planes", "XY-planes", "None"}));
    EXPECT_EQ(ToolTables::Roi::s_maskModeNames,
              (std::vector<std::string>{"Paint", "Select", "Merge", "Delete", "Dilate"}));
    EXPECT_EQ(ToolTables::Multiplayer::s_emotionNames,
              (std::vector<std::string>{"neutral", "happy", "sad", "angry", "party"}));
    EXPECT_EQ(ToolTables::ButtonLabels::s_radialDirectionSuffixes,
              (std::vector<std::string>{"_up", "_down", "_left", "_right", "_center"}));
}

TEST(ToolConstantTables, MarkedUpTextsAreWellFormed)
{
    EXPECT_EQ(ToolTables::MeshSelector::s_allSurfacesLabel, "<b>All Surfaces</b>");
    EXPECT_EQ(ToolTables::VoiceRecorder::s_recorderIdleLabel, "<b><c#FFFFFF88>IDLE</c></b>");
    EXPECT_EQ(ToolTables::VoiceRecorder::s_recorderRecordingLabel, "<b><c#FFFFFF88>RECORDING</c></b>");
    for (const std::string* text : {&ToolTables::MeshSelector::s_allSurfacesLabel,
                                    &ToolTables::VoiceRecorder::s_recorderIdleLabel,
                                    &ToolTables::VoiceRecorder::s_recorderRecordingLabel})
        EXPECT_TRUE(WellFormedMarkup(*text)) << *text;
    EXPECT_FALSE(WellFormedMarkup("<b><c#FFFFFF8>IDLE</c></b>"));
    EXPECT_FALSE(WellFormedMarkup("<b>IDLE</c>"));
}
