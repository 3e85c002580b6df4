/*
 * Loads a model tree through a short-lived local scene and uploads its meshes; GL is checked first
 * because the upload needs it, and the returned root is used after the scene is gone.
 */
#include "presentations/presentationmodels.h"

#include "core.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"

SB::SceneNode* LoadPresentationModel(Core* core, const char* path, bool keepRawData)
{
    if (!SB::GLFunctionsLoaded())
        return nullptr;
    SB::Scene scene;
    scene.SetMaterialFactory(core ? core->GetMaterialFactory() : nullptr);
    SB::SceneNode* root = scene.Load(path, keepRawData);
    if (root)
        root->UploadMeshes(true);
    return root;
}
