// What a VR runtime tracks (headset, controllers, base stations) and the controllers' interface.
// Poses are kept in the system's Z-up tracking space, in metres. Button states are ints: 2 means
// pressed, 1 touched (3 both); indices 0 to 4 are common to all devices: 0 menu button, 1 not
// used, 2 grip, 3 thumbstick or touchpad, 4 trigger; 5 stands for any other button in events.
// Frame-loop thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace SB
{
namespace VR
{
// Device types of GetDeviceType.
enum DeviceType
{
    DEVICE_TRACKED = 0,
    DEVICE_HEADSET = 1,
    DEVICE_CONTROLLER = 2,
    DEVICE_TRACKING_REFERENCE = 3
};

// Button indices and state bits.
enum Button
{
    BUTTON_MENU = 0,
    BUTTON_UNUSED = 1,
    BUTTON_GRIP = 2,
    BUTTON_THUMB = 3,
    BUTTON_TRIGGER = 4,
    BUTTON_OTHER = 5
};
constexpr int kButtonCount = 5;
constexpr int kButtonTouched = 1;
constexpr int kButtonPressed = 2;

// The base of everything a runtime tracks. SetPosition and SetTransform smooth the poses they are
// given by the setting "controllerSmoothing" (read at every call): with value v the stored pose
// moves 1 / v of the way towards the new one; 1 (or a value below 1, or not a number) stores the
// new pose whole, and so does the very first pose (nothing stored yet). SetTransform takes
// rotation-only matrices; positions travel through SetPosition.
class TrackedDevice
{
public:
    TrackedDevice(std::string name, int deviceIndex) : m_name(std::move(name)), m_deviceIndex(deviceIndex) {}
    virtual ~TrackedDevice() = default;
    TrackedDevice(const TrackedDevice&) = delete;
    TrackedDevice& operator=(const TrackedDevice&) = delete;

    // A DeviceType.
    virtual int GetDeviceType() { return DEVICE_TRACKED; }
    // Per frame; controllers play their haptics from it.
    virtual void Update(float dt) { (void)dt; }
    virtual void SetPosition(const glm::vec3& position);
    virtual void SetTransform(const glm::mat4& transform);

    const std::string& GetName() const { return m_name; }
    int GetDeviceIndex() const { return m_deviceIndex; }
    bool IsRight() const { return m_isRight; }
    void SetIsRight(bool right) { m_isRight = right; }
    // The stored pose, as the setters left it.
    const glm::mat4& GetStoredTransform() const { return m_transform; }
    const glm::vec3& GetStoredPosition() const { return m_position; }

    // The smoothing factor 1 / "controllerSmoothing", 1 for values below 1 or not a number.
    static float SmoothingFactor();

protected:
    glm::mat4 m_transform{1.0f};
    glm::vec3 m_position{0.0f};
    std::string m_name;
    int m_deviceIndex;
    bool m_isRight = false;
};
using TrackedDevicePtr = std::shared_ptr<TrackedDevice>;
using TrackedDeviceList = std::vector<TrackedDevicePtr>;

// A hand-held controller.
class IController : public TrackedDevice
{
public:
    using TrackedDevice::TrackedDevice;

    int GetDeviceType() override { return DEVICE_CONTROLLER; }
    // The (x, y) axis pairs, refreshed by the call; number and order are the device's.
    virtual const std::vector<glm::vec2>& GetAxes() = 0;
    // The five button states, refreshed by the call.
    virtual const std::vector<int>& GetButtons() = 0;
    // Starts a vibration of duration (milliseconds) on an axis 0 to 4; other axes are ignored.
    virtual void TriggerHapticPulse(float duration, int axis) = 0;
    // The pointer's rotation and origin (devices may tilt or offset the stored pose).
    virtual glm::mat4 GetTransform() = 0;
    virtual glm::vec3 GetPosition() = 0;
};
using IControllerPtr = std::shared_ptr<IController>;

// The receiver of controller input (the tool chain). controller produced the event, other is the
// controller of the other hand (either may be empty); button is an index 0 to 5.
class IControllerListener
{
public:
    virtual ~IControllerListener() = default;
    virtual void OnButtonPress(IControllerPtr controller, IControllerPtr other, int button) = 0;
    virtual void OnButtonUnpress(IControllerPtr controller, IControllerPtr other, int button) = 0;
    virtual void OnButtonTouch(IControllerPtr controller, IControllerPtr other, int button) = 0;
    virtual void OnButtonUntouch(IControllerPtr controller, IControllerPtr other, int button) = 0;
    // The device's current devices and its left and right controllers. The receiver marks the
    // right one (SetIsRight(true)) and the left one (false): devices rely on that flag.
    virtual void SetControllers(const TrackedDeviceList& devices, IControllerPtr left, IControllerPtr right) = 0;
};

// The device's controller as an IController, or null for headsets, base stations and empties.
inline IControllerPtr AsController(const TrackedDevicePtr& device)
{
    if (!device || device->GetDeviceType() != DEVICE_CONTROLLER)
        return nullptr;
    return std::dynamic_pointer_cast<IController>(device);
}
} // namespace VR
} // namespace SB
