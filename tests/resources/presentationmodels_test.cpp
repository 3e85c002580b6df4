// The sources of the presentation room's, the podium's and the drone camera's models, read by
// assimp's own command line (`assimp info`, package assimp-utils): every node the engine finds by
// name is in the node hierarchy it prints.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/testutil.h"

namespace
{
// The node names of the hierarchy `assimp info` prints (one node a line after "Node hierarchy:",
// drawn with tree characters in front of the name).
std::set<std::string> NodeNames(const std::string& source, std::string& output)
{
    std::set<std::string> names;
    if (TestUtil::RunCommand("assimp info " + TestUtil::ShellQuote(source) + " 2>&1", &output) != 0)
        return names;
    std::istringstream lines(output.substr(std::min(output.size(), output.find("Node hierarchy:"))));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line))
    {
        const size_t start = line.find_first_not_of(" \t\xe2\x94\x80\x82\x9c\x94\x95\xb4");
        if (start == std::string::npos)
            break;
        std::string name = line.substr(start);
        name = name.substr(0, name.find(' '));
        // The tree characters are UTF-8 box drawing: drop any that are left in front.
        while (!name.empty() && (unsigned char)name[0] >= 0x80)
            name.erase(0, 1);
        if (!name.empty())
            names.insert(name);
    }
    return names;
}
} // namespace

TEST(PresentationModelSources, AssimpListsEveryNodeTheEngineUses)
{
    struct Row
    {
        const char* source;
        std::vector<std::string> nodes;
    };
    std::vector<std::string> room = {"TV",        "TV001",          "TV002",          "WalkingDummyMin",
                                     "WalkingDummyMax", "wall_px001", "wall_px002", "Box001",
                                     "Box002",    "Box003",         "Plane014",       "Plane007"};
    for (int k = 0; k <= 8; ++k)
        room.push_back("Camera_00" + std::to_string(k));
    const Row rows[] = {
        {"room/room_0_windows.dae", room},
        {"Podium/Button.dae", {"Sphere", "Cylinder", "Cylinder.001"}},
        {"Microphone/Microphone.dae", {"Mic", "MicSign"}},
        {"RoundTable/RoundTable.dae", {"Top"}},
        {"OfficeChair/OfficeChair.dae", {"Seat", "Back"}},
        {"Podium/HalfSquareTorus.dae", {"Desk"}},
        {"PlayPauseButton/PlayButton.dae", {"Play"}},
        {"DroneCamera/CameraModel.dae", {"Body", "Lens"}},
    };
    for (const Row& row : rows)
    {
        std::string output;
        const std::set<std::string> names =
            NodeNames(TestUtil::SourceDir() + "/resources-src/models/" + row.source, output);
        for (const std::string& node : row.nodes)
            EXPECT_EQ(names.count(node), 1u) << row.source << ": " << node << "\n" << output;
    }
}
