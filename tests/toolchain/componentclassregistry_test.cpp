// The component class registry: what it holds after the library loaded, in which order the
// classes are registered, exact name lookups, and creation under each class's key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/testutil.h"
#include "toolchain/componentclassregistry.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/components/teleportcomponent.h"
#include "toolchain/tool.h"

namespace
{
// Every component class of the system, in the order of their registration.
const std::vector<std::string> kAllClasses = {
    "DefaultToolScene", "DefaultToolDevices", "DefaultToolMenuAction", "DefaultToolObjectMover", "TeleportComponent",
    "LinePointerComponent", "TransformationTool", "CutPlane", "CutPlaneToolScene", "SWCToolScene", "SWCToolLogic",
    "CountingToolScene", "CountingToolLogic", "MeasuringToolLogic", "MeasuringToolScene", "RoiToolLogic",
    "RoiToolScene", "RoiToolMenuHandler", "CoordinateReaderScene", "OnionTrackerToolLogic", "OnionTrackerToolScene",
    "DecoratorToolScene", "DecoratorToolLogic", "MeshSelectorToolLogic", "MeshCorrectorToolLogic",
    "MeshCorrectorToolScene", "PointTracerLogic", "PointTracerToolScene", "CameraToolLogic",
    "MultivariateDataToolLogic", "MultivariateDataToolMenuHandler", "VoiceRecorderToolLogic",
    "VoiceRecorderToolMenuHandler", "RadialMenuComponent", "MultiplayerToolMenuHandler", "MultiplayerToolLogic",
    "SwipeControlComponent", "LabelToolLogic", "KeyFrameToolLogic", "KeyFrameToolScene", "KeyFrameToolMenuHandler",
    "ProofreadToolLogic", "ProofreadToolScene", "MeshReviewToolLogic", "MeshReviewToolScene",
    "MeshReviewToolMenuHandler", "DVIDSliceToolLogic", "DVIDSliceToolScene", "DVIDSliceToolMenuHandler",
    "DroneDirectorToolLogic", "DroneDirectorToolScene", "DroneDirectorToolMenuHandler", "RayCasterToolLogic",
    "RayCasterToolMenuHandler", "NarratorToolLogic", "NarratorToolMenuHandler", "SWCToolMenuHandler",
    "TransformationToolMenuHandler", "TransformationToolScene", "CutPlaneToolMenuHandler", "CountingToolMenuHandler",
    "MeasuringToolMenuHandler", "CoordinateToolMenuHandler", "OnionTrackerToolMenuHandler",
    "DecoratorToolMenuHandler", "MeshSelectorToolMenuHandler", "MeshCorrectorToolMenuHandler",
    "PointTracerToolMenuHandler", "DrawingToolLogic", "DrawingToolMenuHandler"};

// The classes registered, in registration order, as the log of a registration run tells.
std::vector<std::string> RegistrationOrder()
{
    TestUtil::LogCapture log;
    RegisterToolchainClasses();
    std::vector<std::string> names;
    const std::string text = log.Text();
    const std::string marker = "I: Registered toolchain class: ";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
    {
        const size_t start = at + marker.size();
        names.push_back(text.substr(start, text.find('\n', start) - start));
    }
    return names;
}
} // namespace

// The registry holds the classes that exist, each registered once, in the system's order, and
// nothing that is not a class of the system; registering again logs every name again.
TEST(ComponentClassRegistry, HoldsTheBuiltClassesInTheSystemOrder)
{
    ASSERT_EQ(kAllClasses.size(), 70u);
    const std::vector<std::string> order = RegistrationOrder();
    for (const char* built : {"DefaultToolScene", "TeleportComponent", "SwipeControlComponent", "DroneDirectorToolScene"})
        EXPECT_NE(std::find(order.begin(), order.end(), built), order.end()) << built;
    size_t next = 0;
    for (const std::string& name : order)
    {
        const auto at = std::find(kAllClasses.begin() + long(next), kAllClasses.end(), name);
        ASSERT_NE(at, kAllClasses.end()) << name << " is out of order or not a class of the system";
        next = size_t(at - kAllClasses.begin()) + 1;
    }
    const ComponentClassRegistry& registry = GetComponentClassRegistry();
    EXPECT_EQ(registry.size(), order.size());
    for (const auto& entry : registry)
        EXPECT_NE(std::find(order.begin(), order.end(), entry.first), order.end()) << entry.first;
}

// A registered name creates its class already stored under the class's key; lookups are exact
// (case, trailing blank) and a name that is not there creates nothing and logs nothing.
TEST(ComponentClassRegistry, CreatesByExactNameUnderTheClassKey)
{
    Tool tool(nullptr, "t");
    ToolComponent* teleport = CreateComponentByName(tool, "TeleportComponent");
    ASSERT_NE(teleport, nullptr);
    EXPECT_EQ(typeid(*teleport), typeid(TeleportComponent));
    EXPECT_EQ(tool.GetComponent<TeleportComponent>(), teleport);
    EXPECT_EQ(teleport->GetOwner(), &tool);
    ToolComponent* swipe = CreateComponentByName(tool, "SwipeControlComponent");
    ASSERT_NE(swipe, nullptr);
    EXPECT_EQ(tool.GetSwipeControl(), swipe);

    const size_t size = tool.GetComponents().size();
    TestUtil::LogCapture log;
    for (const char* name : {"teleportcomponent", "TeleportComponent ", " TeleportComponent", "", "Teleport"})
        EXPECT_EQ(CreateComponentByName(tool, name), nullptr) << "'" << name << "'";
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(tool.GetComponents().size(), size);
}

// "DroneDirectorToolScene" and "DefaultToolScene" make the same class; both use the scene key,
// so the second replaces the first.
TEST(ComponentClassRegistry, DroneDirectorSceneIsTheDefaultScene)
{
    Tool tool(nullptr, "t");
    ToolComponent* drone = CreateComponentByName(tool, "DroneDirectorToolScene");
    ASSERT_NE(drone, nullptr);
    EXPECT_EQ(tool.GetScene(), drone);
    const std::type_info& droneClass = typeid(*drone);
    ToolComponent* plain = CreateComponentByName(tool, "DefaultToolScene");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(droneClass, typeid(*plain));
    EXPECT_EQ(typeid(*plain), typeid(DefaultToolScene));
    EXPECT_EQ(tool.GetScene(), plain);
}

// A class registered again under a second name creates under its own key; a name registered
// again takes the new creator.
TEST(ComponentClassRegistry, ANameRegisteredAgainTakesTheNewClass)
{
    TestUtil::LogCapture log;
    RegisterComponentClass<TeleportComponent>("TestOnlyName");
    EXPECT_EQ(log.Text(), "I: Registered toolchain class: TestOnlyName\n");
    Tool tool(nullptr, "t");
    EXPECT_EQ(typeid(*CreateComponentByName(tool, "TestOnlyName")), typeid(TeleportComponent));
    RegisterComponentClass<SwipeControlComponent>("TestOnlyName");
    EXPECT_EQ(typeid(*CreateComponentByName(tool, "TestOnlyName")), typeid(SwipeControlComponent));
    GetComponentClassRegistry().erase("TestOnlyName");
}
