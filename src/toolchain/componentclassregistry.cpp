/*
 * Maps class names to creators, so that a tool's components can be made from strings. The
 * initialiser of g_registered at the end calls RegisterToolchainClasses during static
 * initialisation, which adds one entry per name. CreateComponentByName later looks a name up and
 * lets the entry build the component for the given tool. Both reach the same registry through
 * GetComponentClassRegistry. A lookup made by another static initialiser may run before the
 * filling and then miss these names.
 */
#include "toolchain/componentclassregistry.h"

#include "toolchain/components/cameratool/cameratoollogic.h"
#include "toolchain/components/coordinatetool/coordinatereaderscene.h"
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/components/cutplanetool/cutplanetoolmenuhandler.h"
#include "toolchain/components/cutplanetool/cutplanetoolscene.h"
#include "toolchain/components/coordinatetool/coordinatetoolmenuhandler.h"
#include "toolchain/components/countingtool/countingtoollogic.h"
#include "toolchain/components/countingtool/countingtoolmenuhandler.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "toolchain/components/decoratortool/decoratortoollogic.h"
#include "toolchain/components/decoratortool/decoratortoolmenuhandler.h"
#include "toolchain/components/decoratortool/decoratortoolscene.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/defaulttoolmenuaction.h"
#include "toolchain/components/drawingtool/drawingtoollogic.h"
#include "toolchain/components/drawingtool/drawingtoolmenuhandler.h"
#include "toolchain/components/dronedirectortool/dronedirectortoollogic.h"
#include "toolchain/components/dronedirectortool/dronedirectortoolmenuhandler.h"
#include "toolchain/components/dvidslicetoollogic.h"
#include "toolchain/components/keyframetool/keyframetoollogic.h"
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"
#include "toolchain/components/keyframetool/keyframetoolscene.h"
#include "toolchain/components/defaulttoolobjectmover.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/labeltool/labeltoollogic.h"
#include "toolchain/components/measuringtool/measuringtoollogic.h"
#include "toolchain/components/measuringtool/measuringtoolmenuhandler.h"
#include "toolchain/components/measuringtool/measuringtoolscene.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoollogic.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoolmenuhandler.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoolscene.h"
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolmenuhandler.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"
#include "toolchain/components/meshselectortool/meshselectortoollogic.h"
#include "toolchain/components/meshselectortool/meshselectortoolmenuhandler.h"
#include "toolchain/components/multiplayertool/multiplayertoollogic.h"
#include "toolchain/components/multiplayertool/multiplayertoolmenuhandler.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoollogic.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoolmenuhandler.h"
#include "toolchain/components/narratortool/narratortoollogic.h"
#include "toolchain/components/narratortool/narratortoolmenuhandler.h"
#include "toolchain/components/oniontrackertool/oniontrackertoollogic.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolmenuhandler.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolscene.h"
#include "toolchain/components/pointtracertool/pointtracerlogic.h"
#include "toolchain/components/pointtracertool/pointtracertoolmenuhandler.h"
#include "toolchain/components/pointtracertool/pointtracertoolscene.h"
#include "toolchain/components/proofreadtool/proofreadtoollogic.h"
#include "toolchain/components/proofreadtool/proofreadtoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/raycastertoollogic.h"
#include "toolchain/components/roitoollogic.h"
#include "toolchain/components/roitoolmenuhandler.h"
#include "toolchain/components/roitoolscene.h"
#include "toolchain/components/swctool/swctoollogic.h"
#include "toolchain/components/swctool/swctoolmenuhandler.h"
#include "toolchain/components/swctool/swctoolscene.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/components/teleportcomponent.h"
#include "toolchain/components/voicerecordertool/voicerecordertoollogic.h"
#include "toolchain/components/voicerecordertool/voicerecordertoolmenuhandler.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/components/transformationtool/transformationtoolmenuhandler.h"
#include "toolchain/components/transformationtool/transformationtoolscene.h"

// The registry is a function-local static, built by the first call. That makes it exist before the
// first entry is added, whatever order static initialisers run in; a plain global could be used
// before its constructor had run. The caller gets a reference to the one shared object, not a
// copy.
ComponentClassRegistry& GetComponentClassRegistry()
{
    static ComponentClassRegistry registry;
    return registry;
}

// Each call pairs a class, checked by the compiler, with a string, which is not checked. A
// misspelt string still builds and shows only when CreateComponentByName returns null for the
// intended name. Renaming a class therefore must not change its string unless everything that asks
// for the old name changes too. A new component class needs its own line here to be found by name.
void RegisterToolchainClasses()
{
    // The order of the system's class list; each component class is added at its place in it.
    RegisterComponentClass<DefaultToolScene>("DefaultToolScene");
    RegisterComponentClass<DefaultToolDevices>("DefaultToolDevices");
    RegisterComponentClass<DefaultToolMenuAction>("DefaultToolMenuAction");
    RegisterComponentClass<DefaultToolObjectMover>("DefaultToolObjectMover");
    RegisterComponentClass<TeleportComponent>("TeleportComponent");
    RegisterComponentClass<LinePointerComponent>("LinePointerComponent");
    // Registered under the bare tool name, with no Logic or Scene ending; the tool's scene and
    // menu handler follow near the end of the list.
    RegisterComponentClass<TransformationTool>("TransformationTool");
    RegisterComponentClass<CutPlane>("CutPlane");
    RegisterComponentClass<CutPlaneToolScene>("CutPlaneToolScene");
    // A tool's entries need not be adjacent: this tool's scene and logic stand here, its menu
    // handler far below. Search the whole function for the prefix before adding or removing a
    // tool.
    RegisterComponentClass<SWCToolScene>("SWCToolScene");
    RegisterComponentClass<SWCToolLogic>("SWCToolLogic");
    RegisterComponentClass<CountingToolScene>("CountingToolScene");
    RegisterComponentClass<CountingToolLogic>("CountingToolLogic");
    RegisterComponentClass<MeasuringToolLogic>("MeasuringToolLogic");
    RegisterComponentClass<MeasuringToolScene>("MeasuringToolScene");
    // The ROI tool.
    RegisterComponentClass<RoiToolLogic>("RoiToolLogic");
    RegisterComponentClass<RoiToolScene>("RoiToolScene");
    RegisterComponentClass<RoiToolMenuHandler>("RoiToolMenuHandler");
    // The scene's name starts with CoordinateReader but the matching menu handler's with
    // CoordinateTool, so a search for one prefix misses the other.
    RegisterComponentClass<CoordinateReaderScene>("CoordinateReaderScene");
    RegisterComponentClass<OnionTrackerToolLogic>("OnionTrackerToolLogic");
    RegisterComponentClass<OnionTrackerToolScene>("OnionTrackerToolScene");
    RegisterComponentClass<DecoratorToolScene>("DecoratorToolScene");
    RegisterComponentClass<DecoratorToolLogic>("DecoratorToolLogic");
    // This tool has a logic class here and a menu handler below, but no scene entry; asking for
    // "MeshSelectorToolScene" finds nothing in this list.
    RegisterComponentClass<MeshSelectorToolLogic>("MeshSelectorToolLogic");
    RegisterComponentClass<MeshCorrectorToolLogic>("MeshCorrectorToolLogic");
    RegisterComponentClass<MeshCorrectorToolScene>("MeshCorrectorToolScene");
    // The logic name has no "Tool" in it, unlike the scene and menu handler names. The string must
    // stay "PointTracerLogic", since a name built by the usual pattern, "PointTracerToolLogic", is
    // not registered here.
    RegisterComponentClass<PointTracerLogic>("PointTracerLogic");
    RegisterComponentClass<PointTracerToolScene>("PointTracerToolScene");
    // The only entry with this prefix: neither a scene nor a menu handler is registered for it.
    RegisterComponentClass<CameraToolLogic>("CameraToolLogic");
    RegisterComponentClass<MultivariateDataToolLogic>("MultivariateDataToolLogic");
    RegisterComponentClass<MultivariateDataToolMenuHandler>("MultivariateDataToolMenuHandler");
    // The voice recorder tool.
    RegisterComponentClass<VoiceRecorderToolLogic>("VoiceRecorderToolLogic");
    RegisterComponentClass<VoiceRecorderToolMenuHandler>("VoiceRecorderToolMenuHandler");
    RegisterComponentClass<RadialMenuComponent>("RadialMenuComponent");
    RegisterComponentClass<MultiplayerToolMenuHandler>("MultiplayerToolMenuHandler");
    RegisterComponentClass<MultiplayerToolLogic>("MultiplayerToolLogic");
    RegisterComponentClass<SwipeControlComponent>("SwipeControlComponent");
    // Like the camera tool, this one is registered with a logic class alone.
    RegisterComponentClass<LabelToolLogic>("LabelToolLogic");
    // The key frame tool.
    RegisterComponentClass<KeyFrameToolLogic>("KeyFrameToolLogic");
    RegisterComponentClass<KeyFrameToolScene>("KeyFrameToolScene");
    RegisterComponentClass<KeyFrameToolMenuHandler>("KeyFrameToolMenuHandler");
    // Logic and scene only; no menu handler is registered under this prefix.
    RegisterComponentClass<ProofreadToolLogic>("ProofreadToolLogic");
    RegisterComponentClass<ProofreadToolScene>("ProofreadToolScene");
    RegisterComponentClass<MeshReviewToolLogic>("MeshReviewToolLogic");
    RegisterComponentClass<MeshReviewToolScene>("MeshReviewToolScene");
    RegisterComponentClass<MeshReviewToolMenuHandler>("MeshReviewToolMenuHandler");
    // The DVID slice tool.
    RegisterComponentClass<DVIDSliceToolLogic>("DVIDSliceToolLogic");
    RegisterComponentClass<DVIDSliceToolScene>("DVIDSliceToolScene");
    RegisterComponentClass<DVIDSliceToolMenuHandler>("DVIDSliceToolMenuHandler");
    // The drone director tool has no scene class of its own.
    RegisterComponentClass<DroneDirectorToolLogic>("DroneDirectorToolLogic");
    // The one entry whose string differs from its class. DefaultToolScene is thus reachable under
    // two names, and a component requested as "DroneDirectorToolScene" is a plain
    // DefaultToolScene. Code that needs to tell the two apart cannot do so by C++ type.
    RegisterComponentClass<DefaultToolScene>("DroneDirectorToolScene");
    RegisterComponentClass<DroneDirectorToolMenuHandler>("DroneDirectorToolMenuHandler");
    // The ray caster tool.
    RegisterComponentClass<RayCasterToolLogic>("RayCasterToolLogic");
    RegisterComponentClass<RayCasterToolMenuHandler>("RayCasterToolMenuHandler");
    // The narrator tool.
    RegisterComponentClass<NarratorToolLogic>("NarratorToolLogic");
    RegisterComponentClass<NarratorToolMenuHandler>("NarratorToolMenuHandler");
    // From here to the point tracer's entry come mainly menu handlers of tools whose other classes
    // stand higher up; the transformation tool's scene is the exception.
    RegisterComponentClass<SWCToolMenuHandler>("SWCToolMenuHandler");
    RegisterComponentClass<TransformationToolMenuHandler>("TransformationToolMenuHandler");
    RegisterComponentClass<TransformationToolScene>("TransformationToolScene");
    RegisterComponentClass<CutPlaneToolMenuHandler>("CutPlaneToolMenuHandler");
    RegisterComponentClass<CountingToolMenuHandler>("CountingToolMenuHandler");
    RegisterComponentClass<MeasuringToolMenuHandler>("MeasuringToolMenuHandler");
    RegisterComponentClass<CoordinateToolMenuHandler>("CoordinateToolMenuHandler");
    RegisterComponentClass<OnionTrackerToolMenuHandler>("OnionTrackerToolMenuHandler");
    RegisterComponentClass<DecoratorToolMenuHandler>("DecoratorToolMenuHandler");
    RegisterComponentClass<MeshSelectorToolMenuHandler>("MeshSelectorToolMenuHandler");
    RegisterComponentClass<MeshCorrectorToolMenuHandler>("MeshCorrectorToolMenuHandler");
    RegisterComponentClass<PointTracerToolMenuHandler>("PointTracerToolMenuHandler");
    // The drawing tool closes the list with both its entries together, and it has no scene entry.
    RegisterComponentClass<DrawingToolLogic>("DrawingToolLogic");
    RegisterComponentClass<DrawingToolMenuHandler>("DrawingToolMenuHandler");
}

// Returns null for a name that is not registered, so callers taking names from data must check the
// result before using it. "CutPlane" and "CutPlaneToolScene" are separate names; a lookup never
// falls back from one to the other.
ToolComponent* CreateComponentByName(Tool& tool, const std::string& className)
{
    const ComponentClassRegistry& registry = GetComponentClassRegistry();
    // find leaves the registry as it is when the name is unknown, whereas indexing a standard map
    // would add an empty entry.
    const auto found = registry.find(className);
    if (found == registry.end())
        return nullptr;
    // The entry is used without a further check, so whatever is put in the registry must hold a
    // usable creator, never null.
    return found->second->Create(tool);
}

namespace
{
// Fills the registry while the library loads.
const bool g_registered = (RegisterToolchainClasses(), true);
} // namespace
