// Which controllers a tool may use: the primary (right) and secondary (left) controller, and a
// missing hand filled from the device list in its order, controllers only.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sbframework/sbvr/vrcontroller.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/tool.h"

namespace
{
// Runs tables of hand and device-list combinations through SetDevices on a fresh Tool and compares
// what the getters return. Expected values are shared pointers compared by identity, so a test
// must reuse the very pointers it put in the list; two controllers built with the same name would
// still differ.
SB::VR::IControllerPtr Controller(const char* name) { return std::make_shared<SB::VR::VRController>(name, 0); }
} // namespace

TEST(DefaultToolDevices, PrimaryAndSecondaryFromTheHandsAndTheList)
{
    const SB::VR::IControllerPtr a = Controller("a"), b = Controller("b"), c = Controller("c");
    const SB::VR::TrackedDevicePtr headset = std::make_shared<SB::VR::TrackedDevice>("headset", 0);
    struct Case
    {
        const char* name;
        SB::VR::TrackedDeviceList list;
        SB::VR::IControllerPtr left, right;
        // The right getter repeats the primary and the left getter the secondary in every row,
        // including those where the hand was filled from the list.
        SB::VR::IControllerPtr primary, secondary, leftGetter, rightGetter;
    };
    // In "no left hand" the list is {b, c} and b is already the right hand, so the search passes
    // over b and the left becomes c. In "a lone left hand" the list has only a, which is taken, so
    // the primary stays null.
    const Case cases[] = {
        {"both hands", {c, a, b}, a, b, b, a, a, b},
        {"no left hand", {b, c}, nullptr, b, b, c, c, b},
        {"no hands, two controllers", {a, b}, nullptr, nullptr, a, b, b, a},
        {"no hands, one controller", {a}, nullptr, nullptr, a, nullptr, nullptr, a},
        {"a lone left hand", {a}, a, nullptr, nullptr, a, a, nullptr},
        {"other devices are never chosen", {headset, a, headset, b}, nullptr, nullptr, a, b, b, a},
        {"nothing", {}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Tool tool(nullptr, "t");
        DefaultToolDevices* devices = tool.AddComponent<DefaultToolDevices>();
        devices->SetDevices(k.list, k.left, k.right);
        EXPECT_EQ(devices->GetPrimaryController(), k.primary);
        EXPECT_EQ(devices->GetSecondaryController(), k.secondary);
        EXPECT_EQ(devices->GetLeftController(), k.leftGetter);
        EXPECT_EQ(devices->GetRightController(), k.rightGetter);
        EXPECT_EQ(devices->HasSecondaryController(), k.secondary != nullptr);
        EXPECT_TRUE(devices->IsPrimaryRight());
        EXPECT_EQ(tool.GetDevices(), devices);
        // Skipped for rows without a primary; with one controller the other one is expected to be
        // null.
        if (k.primary)
        {
            EXPECT_EQ(devices->GetOtherController(k.primary), k.secondary);
        }
    }
}

// A new call starts afresh: the hands of the previous call are forgotten.
TEST(DefaultToolDevices, EachCallStartsAfresh)
{
    const SB::VR::IControllerPtr a = Controller("a"), b = Controller("b");
    Tool tool(nullptr, "t");
    DefaultToolDevices* devices = tool.AddComponent<DefaultToolDevices>();
    EXPECT_EQ(devices->GetPrimaryController(), nullptr);
    devices->SetDevices({a, b}, a, b);
    // The list now holds only b, already the right hand, so a non-null secondary here could only
    // be a left over from the first call.
    devices->SetDevices({b}, nullptr, b);
    EXPECT_EQ(devices->GetPrimaryController(), b);
    EXPECT_EQ(devices->GetSecondaryController(), nullptr);
    EXPECT_EQ(devices->GetDeviceList().size(), 1u);
}
