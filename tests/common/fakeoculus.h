// A scripted Oculus runtime for tests: while an instance is installed (Install; its destructor
// shuts the client layer's loaded runtime down and removes it), ovr_Initialize loads it. The test
// sets the headset description, the tracking state (head, hands and their status flags) and the
// input states; the runtime makes swap chains and mirror textures of GL textures of its own (when
// GL is loaded) and, on each submitted frame, draws the eyes' last committed textures into every
// mirror the way a runtime does (top row first: the device flips it back), both eyes side by side
// or the left eye alone as the mirror's option says. It records vibrations, commits, submitted
// layers and the client information.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/oculussdk/libovr/shim/ovr_capishim.h"

namespace TestUtil
{
class FakeOculus
{
public:
    struct Vibration
    {
        int controllerType;
        float frequency;
        float amplitude;
    };
    struct Chain
    {
        std::vector<unsigned int> textures;
        int current = 0;
        int lastCommitted = -1;
        int commits = 0;
        ovrTextureSwapChainDesc desc{};
    };
    struct Mirror
    {
        unsigned int texture = 0;
        ovrMirrorTextureDesc desc{};
    };

    FakeOculus();
    ~FakeOculus();
    FakeOculus(const FakeOculus&) = delete;
    FakeOculus& operator=(const FakeOculus&) = delete;

    void Install();

    // Script
    ovrResult initializeResult = ovrSuccess;
    ovrResult createResult = ovrSuccess;
    ovrHmdDesc hmd{};
    ovrSizei fovTextureSize{16, 12};
    float eyeOffset = 0.03f;
    ovrTrackingState tracking{};
    std::map<int, ovrInputState> inputs; // by controller type
    bool mounted = false;
    int chainLength = 3;
    double clockStep = 0.001; // seconds the clock moves at each reading

    // Records
    std::vector<Vibration> vibrations;
    std::map<ovrTextureSwapChain, std::unique_ptr<Chain>> chains;
    std::map<ovrMirrorTexture, std::unique_ptr<Mirror>> mirrors;
    std::vector<unsigned> mirrorOptionsMade;
    int submits = 0;
    ovrLayerEyeFov lastLayer{};
    ovrViewScaleDesc lastViewScale{};
    std::vector<int> clientInfo;
    ovrInitParams lastParams{};
    double clock = 0.0;
    int sessions = 0;

    void Compose();
};
} // namespace TestUtil
