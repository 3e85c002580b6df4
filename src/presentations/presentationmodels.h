// The model trees of the presentation room, the podium and the drone camera: read through a scene
// loader that uses the core's material factory, with their meshes uploaded. Needs the GL context
// (nothing is loaded without GL functions).
#pragma once

class Core;
namespace SB
{
class SceneNode;
}

// The tree of the model file, owned by the caller; null when it cannot be read (reported by the
// loader) or without GL. keepRawData keeps the meshes' arrays after the upload.
SB::SceneNode* LoadPresentationModel(Core* core, const char* path, bool keepRawData);
