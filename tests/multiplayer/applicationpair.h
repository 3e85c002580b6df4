// Two applications of one process in one shared session over 127.0.0.1: A hosts (its local
// server) and both join as clients. A frame updates A, then B (and draws each when asked), each
// with its own user name, as the clients send the setting every frame. The fixture of the tests
// that watch what one user does reach the other's scene through the frame loop alone.
#pragma once

#include <bit>
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "multiplayer/loopbacksession.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "vxapplication.h"

namespace NetworkTest
{
class ApplicationPairGL : public TestUtil::GLTest
{
protected:
    // Both applications started, with 64 x 64 viewports and no anti-aliasing.
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseGeneratedResources();
        for (vxApplication* app : {&a, &b})
        {
            app->SetupFileSystem();
            app->SetDPI(96, 96);
            app->SetHasGlfw(true);
            ASSERT_EQ(app->Init(), 0);
            app->SetScreenViewportSize(SB::ScreenBufferSizes{64, 64, 64, 64});
        }
        ConfigManager::SetBoolVariable("MSAA", false);
        ConfigManager::SetBoolVariable("useMSAA", false);
        ConfigManager::SetBoolVariable("FXAA", false);
        coreA = a.GetCore();
        coreB = b.GetCore();
    }
    void TearDown() override
    {
        for (Core* core : {coreA, coreB})
            if (core && core->GetMultiplayerClient())
                core->GetMultiplayerClient()->Disconnect();
        if (coreA && coreA->GetLocalServer())
            coreA->GetLocalServer()->Stop();
        b.Free();
        a.Free();
        TestUtil::GLTest::TearDown();
    }

    // Enters the project file at path in both users' volume libraries, where a project that the
    // session names is looked up.
    void AddToLibraries(const std::string& path)
    {
        for (Core* core : {coreA, coreB})
        {
            VolumeLibrary::LibraryEntry entry;
            entry.name = vxApplication::LibraryKeyForPath(path);
            entry.path = path;
            core->GetVolumeLibrary()->PutEntry(entry, "", false);
        }
    }

    // One frame of both users.
    void Frame(bool draw = false)
    {
        ConfigManager::SetStringVariable("avatarName", "Anna");
        a.Update(0.016f);
        if (draw)
            a.DrawAll();
        ConfigManager::SetStringVariable("avatarName", "Bert");
        b.Update(0.016f);
        if (draw)
            b.DrawAll();
    }
    // Frames until condition holds; false when it did not within limit.
    bool FramesUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20),
                     bool draw = false)
    {
        return WaitFor(
            [&]
            {
                Frame(draw);
                return condition();
            },
            limit);
    }

    // Starts A's server and connects both users; fails the test unless both are connected, with
    // a shared state and each other's slot, within 20 seconds.
    void Join()
    {
        ASSERT_TRUE(StartLoopbackServer(*coreA->GetLocalServer(), "Anna's room"));
        ServerInfo info;
        info.address = kLoopback;
        for (Core* core : {coreA, coreB})
        {
            core->GetMultiplayerClient()->Init();
            core->GetMultiplayerClient()->Connect(info, "");
        }
        ASSERT_TRUE(FramesUntil(
            [&]
            {
                for (Core* core : {coreA, coreB})
                {
                    const MultiplayerClient* client = core->GetMultiplayerClient();
                    if (client->GetState() != MultiplayerClient::STATE_CONNECTED || client->GetStateVersion() <= 0 ||
                        std::popcount(client->GetClientSlots()) < 2)
                        return false;
                }
                return true;
            }));
    }

    TestUtil::TempDir dir;
    vxApplication a, b;
    Core* coreA = nullptr;
    Core* coreB = nullptr;
};
} // namespace NetworkTest
