// The GUI documents (resources) of the tools' menu pages that the tools name by a constant.
#pragma once

namespace ToolMenuFiles
{
constexpr const char* kCounting = "CountingToolMenu.xml";
constexpr const char* kCutPlane = "CutPlaneToolMenu.xml";
constexpr const char* kDvidSlice = "DvidSliceToolMenu.xml";
constexpr const char* kKeyFrame = "KeyFrameToolMenu.xml";
constexpr const char* kNarrator = "NarratorToolMenu.xml";
constexpr const char* kOnionTracker = "OnionTrackerToolMenu.xml";
constexpr const char* kPointTracer = "PointTracerToolMenu.xml";
constexpr const char* kRayCaster = "RayCasterToolMenu.xml";
constexpr const char* kRoi = "RoiToolMenu.xml";
constexpr const char* kVoiceRecorder = "VoiceRecorderToolMenu.xml";
} // namespace ToolMenuFiles
