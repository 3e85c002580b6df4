// The orders in which Core creates and deletes its managers, as names of its manager trace,
// and a recorder of that trace for tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core.h"

namespace TestUtil
{
// Created by every form of Core, in this order.
inline const std::vector<std::string> kAlwaysCreated = {
    "VolumeLibrary",          "SupplementalLibrary", "NarrationLibrary", "PresentationLibrary",
    "PythonScriptLibrary",    "TeleprompterScriptLibrary", "CardManager",
};

// Creation with graphics, after kAlwaysCreated. The legacy import is created and dropped at
// once (it appears twice, see Created).
inline const std::vector<std::string> kGraphicsCreated = {
    "LocalDBImporter", "EventManager", "GeometryRenderer", "UserGeometrySync", "InputManager", "MaterialFactory",
    "ObjectScene", "VirtualDisplay", "VirtualDisplay (second)", "Tablet", "Wristwatch", "AudioRecorder",
    "MenuStateMachine", "RoomManager", "CorvailRelay", "VRWorldTransform", "LabelTextureFactory",
    "VoiceCommandManager", "Camera", "KeyFrameManager", "VRSelector", "MonitorLaser", "ScreenSaver",
    "CaptureManager", "ImageRender", "AvatarManager", "DroneCamera", "Teleprompter", "AudioScene",
    "NarrationPlayer", "MultiplayerServer", "WorldState", "MultiplayerClient", "SupplementalFileManager", "PresentationManager", "ConfettiManager", "ServerSecretaryRelay", "HUD",
    "DDEHandler", "ViewDataSupplier", "PresentationsDataSupplier", "ImageArc", "Preview", "Podium",
    "DrawingManager",
};

inline const std::vector<std::string> kCreationOrder = [] {
    std::vector<std::string> all = kAlwaysCreated;
    all.insert(all.end(), kGraphicsCreated.begin(), kGraphicsCreated.end());
    return all;
}();

// Deletion by ~Core, for every member that exists.
inline const std::vector<std::string> kDeletionOrder = {
    "VolumeLibrary", "BaseProject (bound)", "VoxelProject (attached)", "LabelTextureFactory", "RoomManager",
    "CorvailRelay", "MenuStateMachine", "VirtualDisplay", "VirtualDisplay (second)", "Tablet", "Wristwatch",
    "AudioRecorder", "ObjectScene", "MaterialFactory", "InputManager", "GeometryRenderer", "UserGeometrySync",
    "VoiceCommandManager", "VRWorldTransform", "CardManager", "KeyFrameManager", "VRSelector", "MonitorLaser",
    "ScreenSaver", "CaptureManager", "MultiplayerClient", "AudioScene", "NarrationPlayer", "MultiplayerServer",
    "WorldState", "SupplementalLibrary", "SupplementalFileManager", "NarrationLibrary", "ConfettiManager",
    "PresentationLibrary",
    "PresentationManager", "ServerSecretaryRelay", "HUD", "PythonScriptLibrary", "TeleprompterScriptLibrary",
    "Teleprompter", "DDEHandler", "Podium", "Preview", "ViewDataSupplier", "ImageRender", "ImageArc",
    "PresentationsDataSupplier", "AvatarManager", "DroneCamera", "Camera", "DrawingManager", "EventManager",
};

// The managers Core creates only with a GL context.
inline bool NeedsGL(const std::string& name)
{
    return name == "MaterialFactory" || name == "LabelTextureFactory" || name == "HUD";
}

// The trace events of creating the names in order ("+name"; the legacy import "+" then "-").
inline std::vector<std::string> Created(const std::vector<std::string>& names)
{
    std::vector<std::string> events;
    for (const std::string& name : names)
    {
        events.push_back("+" + name);
        if (name == "LocalDBImporter")
            events.push_back("-" + name);
    }
    return events;
}

// The trace events of deleting, in order, the names of the order that are present ("-name").
inline std::vector<std::string> Deleted(const std::vector<std::string>& order, const std::vector<std::string>& present)
{
    std::vector<std::string> events;
    for (const std::string& name : order)
        if (std::find(present.begin(), present.end(), name) != present.end())
            events.push_back("-" + name);
    return events;
}

// Records Core's manager trace while it lives.
struct ManagerTraceRecorder
{
    std::vector<std::string> events;
    ManagerTraceRecorder()
    {
        Core::SetManagerTrace([this](const std::string& name, bool created) {
            events.push_back((created ? "+" : "-") + name);
        });
    }
    ~ManagerTraceRecorder() { Core::SetManagerTrace({}); }
    ManagerTraceRecorder(const ManagerTraceRecorder&) = delete;
    ManagerTraceRecorder& operator=(const ManagerTraceRecorder&) = delete;
};
} // namespace TestUtil
