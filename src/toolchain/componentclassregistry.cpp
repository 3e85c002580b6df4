#include "toolchain/componentclassregistry.h"

#include "toolchain/components/coordinatetool/coordinatereaderscene.h"
#include "toolchain/components/coordinatetool/coordinatetoolmenuhandler.h"
#include "toolchain/components/countingtool/countingtoollogic.h"
#include "toolchain/components/countingtool/countingtoolmenuhandler.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/defaulttoolmenuaction.h"
#include "toolchain/components/dvidslicetoollogic.h"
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
#include "toolchain/components/multivariatedatatool/multivariatedatatoollogic.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoolmenuhandler.h"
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

ComponentClassRegistry& GetComponentClassRegistry()
{
    static ComponentClassRegistry registry;
    return registry;
}

void RegisterToolchainClasses()
{
    // The order of the system's class list; each component class is added at its place in it.
    RegisterComponentClass<DefaultToolScene>("DefaultToolScene");
    RegisterComponentClass<DefaultToolDevices>("DefaultToolDevices");
    RegisterComponentClass<DefaultToolMenuAction>("DefaultToolMenuAction");
    RegisterComponentClass<DefaultToolObjectMover>("DefaultToolObjectMover");
    RegisterComponentClass<TeleportComponent>("TeleportComponent");
    RegisterComponentClass<LinePointerComponent>("LinePointerComponent");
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
    RegisterComponentClass<CoordinateReaderScene>("CoordinateReaderScene");
    RegisterComponentClass<MeshSelectorToolLogic>("MeshSelectorToolLogic");
    RegisterComponentClass<MeshCorrectorToolLogic>("MeshCorrectorToolLogic");
    RegisterComponentClass<MeshCorrectorToolScene>("MeshCorrectorToolScene");
    RegisterComponentClass<MultivariateDataToolLogic>("MultivariateDataToolLogic");
    RegisterComponentClass<MultivariateDataToolMenuHandler>("MultivariateDataToolMenuHandler");
    RegisterComponentClass<RadialMenuComponent>("RadialMenuComponent");
    RegisterComponentClass<SwipeControlComponent>("SwipeControlComponent");
    RegisterComponentClass<LabelToolLogic>("LabelToolLogic");
    // The key frame tool.
    RegisterComponentClass<KeyFrameToolScene>("KeyFrameToolScene");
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
    RegisterComponentClass<DefaultToolScene>("DroneDirectorToolScene");
    // The ray caster tool.
    RegisterComponentClass<RayCasterToolLogic>("RayCasterToolLogic");
    RegisterComponentClass<RayCasterToolMenuHandler>("RayCasterToolMenuHandler");
    RegisterComponentClass<SWCToolMenuHandler>("SWCToolMenuHandler");
    RegisterComponentClass<CountingToolMenuHandler>("CountingToolMenuHandler");
    RegisterComponentClass<MeasuringToolMenuHandler>("MeasuringToolMenuHandler");
    RegisterComponentClass<CoordinateToolMenuHandler>("CoordinateToolMenuHandler");
    RegisterComponentClass<MeshSelectorToolMenuHandler>("MeshSelectorToolMenuHandler");
    RegisterComponentClass<MeshCorrectorToolMenuHandler>("MeshCorrectorToolMenuHandler");
}

ToolComponent* CreateComponentByName(Tool& tool, const std::string& className)
{
    const ComponentClassRegistry& registry = GetComponentClassRegistry();
    const auto found = registry.find(className);
    if (found == registry.end())
        return nullptr;
    return found->second->Create(tool);
}

namespace
{
// Fills the registry while the library loads.
const bool g_registered = (RegisterToolchainClasses(), true);
} // namespace
