// The voxel project's settings shared with the other users of a scene: publishing them through
// the multi-user client and applying what the world state holds. Everything here runs on the
// frame-loop thread.
#include <cmath>
#include <exception>
#include <memory>
#include <string>

#include <json/json.h>

#include "configsettings/configmanager.h"
#include "core.h"
#include "menustates/menustatemachine.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"

namespace
{
// True only in the playing state; a missing core or player counts as not replaying.
bool NarrationReplays(Core* core)
{
    const NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
    return player && player->GetState() == NarrationPlayer::STATE_PLAYING;
}

// The JSON text of a render's settings as it is shared: written without indentation.
std::string RenderText(const RenderSchemes::Render& render)
{
    // ReceiveSharedUniforms compares this text with the shared one character by character.
    // Publishing and comparing must therefore use the same writer settings, or equal settings
    // would look different and be applied again.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, render.Serialize());
}

// Rejects infinities as well as NaN, in any component.
bool Finite(const glm::vec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// The word carries its own trailing space, so "Shared %srender" reads "Shared attached render" or
// "Shared render" without a double space.
const char* Form(bool attached)
{
    return attached ? "attached " : "";
}
} // namespace

// ---- Publishing ---------------------------------------------------------------------------------

void VoxelProject::ShareShaderSettings() const
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    if (!client || !render)
        return;
    const int renderId = m_renderSchemes->GetCurrentRenderID();
    const std::string text = RenderText(*render);
    // The attached project has its own set of shared items. Mixing up the two forms would
    // overwrite the other project's settings.
    if (m_isAttached)
    {
        client->UpdateAttachedShaderRenderID(renderId);
        client->UpdateAttachedShaderVariant(render->GetActiveVariant());
        client->UpdateAttachedShaderUniforms(text);
        client->UpdateAttachedColorMatrix(m_colorIds);
        client->UpdateNewAttachedColorPalette(m_renderSchemes->GetCurrentPaletteID());
        return;
    }
    client->UpdateShaderRenderID(renderId);
    client->UpdateShaderVariant(render->GetActiveVariant());
    client->UpdateShaderUniforms(text);
    client->UpdateColorMatrix(m_colorIds);
    client->UpdateNewColorPalette(m_renderSchemes->GetCurrentPaletteID());
    // Sent only for the project that is not attached; the attached branch has already returned.
    client->UpdateRasterPalette(m_renderSchemes->GetRaster());
}

void VoxelProject::ShareProjectSettings()
{
    // While a narration plays, the project's settings are not published from here.
    if (NarrationReplays(m_core))
        return;
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    ShareShaderSettings();
    std::vector<glm::vec4> planes = m_octree->GetPlaneList();
    client->UpdateCutplanes(planes);
    // The region of interest is published again by its manager's next update.
    if (ROIManager* roi = GetROIManager())
        roi->SetPerformRoi(true);
    // The meshes' opacities: the shared items are what every user's meshes are drawn with.
    if (const MeshManager* meshes = GetMeshManager())
    {
        client->UpdateSurfaceTagOpacities(meshes->GetTagOpacities());
        client->UpdateSurfaceGlobalOpacity(meshes->GetGlobalOpacity());
    }
    if (m_renderSchemes)
    {
        // The transfer function is published without an attached form, unlike the shader settings
        // and the mesh transform.
        const TransferFunction* function = m_renderSchemes->GetTransferFunction();
        client->UpdateTransferFunctionColors(function->GetColors());
        client->UpdateTransferFunctionOpacity(function->GetOpacities());
    }
    // The mesh set's transform; the bound project's meshes share their own transforms as well
    // (the set shares those of meshes still loading once they arrive).
    if (m_meshSet)
    {
        if (m_isAttached)
            client->UpdateAttachedMeshTransform(m_meshSet->GetTransform());
        else
        {
            client->UpdateMeshTransform(m_meshSet->GetTransform());
            m_meshSet->ShareMeshTransforms();
        }
    }
    if (OnionTrackingManager* onion = GetOnionTrackingManager())
        onion->UpdateWorldState();
}

// ---- Applying -----------------------------------------------------------------------------------

void VoxelProject::ApplySharedSettingsIfChanged()
{
    const StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
    // The flag is only read, through a const pointer, so it stays set after the settings are
    // applied. Repeated calls are cheap because most steps below compare with the current value
    // first.
    if (state && state->m_changed)
        ReceiveSharedProjectSettings();
}

// The order matters: the render and its variant are chosen before the uniforms, which are loaded
// into whichever render is current. Each step checks its own items, so one that is refused does
// not hold up the others.
void VoxelProject::ReceiveSharedProjectSettings()
{
    const StateSync::WorldState* state = m_core ? m_core->GetWorldState() : nullptr;
    if (!state)
        return;
    ReceiveSharedCutPlanes(*state);
    if (m_renderSchemes)
    {
        ReceiveSharedRender(*state);
        ReceiveSharedUniforms(*state);
    }
    ReceiveSharedColors(*state);
    if (m_renderSchemes)
    {
        ReceiveSharedPalette(*state);
        ReceiveSharedTransferFunction(*state);
    }
}

void VoxelProject::ReceiveSharedCutPlanes(const StateSync::WorldState& state)
{
    std::array<glm::vec4, StateSync::WorldState::kSharedCutplanes> planes{};
    // False leaves the planes alone. A list of nothing but zero planes is different: it passes the
    // checks and clears the local planes.
    if (!state.GetCutplanes(planes))
        return;
    // All planes are checked before anything is cleared, so a bad list leaves the existing cut as
    // it was.
    for (const glm::vec4& plane : planes)
        if (!Finite(plane))
        {
            Print(PRINT_WARNING, "Shared cut planes ignored: a plane (%g, %g, %g, %g) has components that are not "
                                 "numbers", plane.x, plane.y, plane.z, plane.w);
            return;
        }
    const int remembered = m_octree->GetCurrentPlaneIndex();
    // Cleared before the loop, because SetCutPlaneObject would otherwise take the first plane for
    // the end of a slab and clear the list again with ClearPlanes(true).
    m_slabActive = false;
    m_octree->ClearPlanes(false);
    if (m_meshSet)
        m_meshSet->SetCutPlaneCount(0);
    for (const glm::vec4& plane : planes)
    {
        if (plane == glm::vec4(0.0f))
            continue;
        // Passing false keeps received planes from being sent out again. Zero planes are skipped,
        // so the others land in consecutive slots: entries 0 and 4 end up next to each other.
        SetCutPlaneObject(plane, false);
        NextCutplaneObject();
    }
    // Back to the plane the user was editing (the index wraps from 9 to 0).
    for (int i = 0; i < OctreeDriver::kMaxPlanes && m_octree->GetCurrentPlaneIndex() != remembered; ++i)
        NextCutplaneObject();
}

void VoxelProject::ReceiveSharedRender(const StateSync::WorldState& state)
{
    const int renderId = state.GetShaderRenderID(m_isAttached);
    // -1 means that no render has been shared. Other negative numbers reach the range check and
    // are reported.
    if (renderId != -1 && renderId != m_renderSchemes->GetCurrentRenderID())
    {
        if (renderId < 0 || renderId >= m_renderSchemes->GetRenderCount())
            Print(PRINT_WARNING, "Shared %srender %d ignored: the catalogue holds renders 0 to %d", Form(m_isAttached),
                  renderId, m_renderSchemes->GetRenderCount() - 1);
        else
            m_renderSchemes->ActivateRender(renderId, false);
        // The volume menu's sliders show the shared render.
        if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
            menus->RebuildVolumeMenuSliders();
    }

    // Fetched only now, because the variant number is an index into the variants of the render
    // activated above. With 8 variants, 0 to 7 are accepted.
    RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
    const int variant = state.GetShaderVariant(m_isAttached);
    if (!render || variant == -1 || variant == render->GetActiveVariant())
        return;
    if (variant < 0 || size_t(variant) >= render->GetVariants().size())
    {
        Print(PRINT_WARNING, "Shared %sshader variant %d ignored: render %s has variants 0 to %d", Form(m_isAttached),
              variant, render->GetName().c_str(), int(render->GetVariants().size()) - 1);
        return;
    }
    render->SetActiveVariant(variant);
    // The active variant is read back because the render may not have taken the requested one. In
    // that case render id 0 is published, in the form that matches this project.
    if (render->GetActiveVariant() != variant)
        if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        {
            if (m_isAttached)
                client->UpdateAttachedShaderRenderID(0);
            else
                client->UpdateShaderRenderID(0);
        }
    // The volume menu's sliders show the variant's uniforms.
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
        menus->RebuildVolumeMenuSliders();
}

void VoxelProject::ReceiveSharedUniforms(const StateSync::WorldState& state)
{
    RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
    if (!render)
        return;
    const std::string text = state.GetShaderUniforms(m_isAttached);
    // Shared text is skipped while the user is adjusting uniforms, so that it does not overwrite
    // the values being changed.
    if (!m_isAdjustingUniforms && !text.empty())
    {
        // The length is tested before parsing, so an oversized text costs neither a parse nor a
        // comparison.
        if (text.size() > kMaxSharedUniformsBytes)
            Print(PRINT_WARNING, "Shared %srender settings ignored: %zu bytes of text, at most %zu expected",
                  Form(m_isAttached), text.size(), kMaxSharedUniformsBytes);
        else if (text != RenderText(*render))
        {
            Json::Value value;
            std::string errors;
            const bool parsed = SB::ParseJSON(text, value, &errors);
            // Valid JSON such as an array or a number is refused too; the parser then has no error
            // to report and the brackets in the message may be empty.
            if (parsed && value.isObject())
            {
                render->Deserialize(value);
                if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
                    menus->RebuildVolumeMenuSliders();
            }
            else
                Print(PRINT_WARNING, "Shared %srender settings ignored: not a JSON object (%s)", Form(m_isAttached),
                      errors.c_str());
        }
    }
    // A narration captured at full quality replays with the finest stride.
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    // Comes after the shared settings are loaded, so that the minimum replaces whatever stride
    // they contained.
    if (NarrationReplays(m_core) && keyFrames && keyFrames->GetIsCapturing() &&
        ConfigManager::GetBoolVariable("useHighDataQuality"))
        if (RenderSchemes::Render::FloatParameter* stride = render->FindFloatParameter("Stride"))
            stride->value = stride->min;
}

void VoxelProject::ReceiveSharedColors(const StateSync::WorldState& state)
{
    const glm::ivec4 ids = state.GetColorMatrix(m_isAttached);
    // Only four times -1 means "not set". A mixed value such as (2, -1, 0, 1) goes on to the range
    // check and is refused as a whole.
    if (ids == glm::ivec4(-1) || ids == m_colorIds)
        return;
    // All four ids are checked before the first is applied, so the channels never end up half
    // changed and ApplyColorIds gets only ids from 0 to COLOR_COUNT - 1.
    for (int i = 0; i < 4; ++i)
        if (ids[i] < 0 || ids[i] >= COLOR_COUNT)
        {
            Print(PRINT_WARNING, "Shared %schannel colours (%d, %d, %d, %d) ignored: colour ids are 0 to %d",
                  Form(m_isAttached), ids.x, ids.y, ids.z, ids.w, COLOR_COUNT - 1);
            return;
        }
    ApplyColorIds(ids);
}

void VoxelProject::ApplyColorIds(const glm::ivec4& ids)
{
    // The one place where other users' channel colours reach the project: each channel takes
    // the id and its table colour, and the voice words follow the new colours; the other users
    // are not told again.
    for (int i = 0; i < 4; ++i)
    {
        // Storing the id is what lets ReceiveSharedColors recognise the same ids next time and
        // return early.
        m_colorIds[i] = ids[i];
        SetColorForChannel(i, GetColorValue(ids[i]));
    }
    UpdateVCmdGrammarRule();
}

// Two items can name the palette, a number and an id. The number is applied first and the id
// second, so a usable id wins when they disagree.
void VoxelProject::ReceiveSharedPalette(const StateSync::WorldState& state)
{
    const int number = state.GetColorPalette(m_isAttached);
    if (number != -1 && number != m_renderSchemes->GetCurrentPaletteIDint())
    {
        m_renderSchemes->SetCurrentPalette(number);
        // Reading the number back shows whether the palette exists here; if it does not, the id
        // below still gets its chance.
        if (m_renderSchemes->GetCurrentPaletteIDint() != number)
            Print(PRINT_WARNING, "Shared %spalette number %d ignored: no such palette here", Form(m_isAttached),
                  number);
    }

    std::string id = state.GetPaletteHash(m_isAttached);
    if (id.size() > kMaxSharedPaletteIdBytes)
    {
        Print(PRINT_WARNING, "Shared %spalette id ignored: %zu bytes, at most %zu expected", Form(m_isAttached),
              id.size(), kMaxSharedPaletteIdBytes);
        return;
    }
    // An empty id is "not set": the palette stays (with the number unset as well, it stays
    // whatever it is, so that a state without palette items changes nothing).
    if (id.empty())
        return;
    if (id == m_renderSchemes->GetCurrentPaletteID())
        return;
    // The transfer function's id is accepted even if it is not among the known palettes, since its
    // colours come from the anchors and not from a shared raster.
    if (m_renderSchemes->HasPalette(id) || id == RenderSchemes::k_transferFunctionPaletteID)
    {
        m_renderSchemes->SetCurrentPalette(id);
        return;
    }
    Raster raster;
    // An unknown id is of use only together with its colours; without them the current palette
    // stays.
    if (!state.GetPaletteRaster(m_isAttached, raster))
    {
        Print(PRINT_WARNING, "Shared %spalette %s is not in this installation and came without its colours",
              Form(m_isAttached), id.c_str());
        return;
    }
    // AddPalette refuses rasters other than RGB8 or RGBA8 of at most kMaxPaletteEdge a side.
    m_renderSchemes->AddPalette(id, raster);
}

void VoxelProject::ReceiveSharedTransferFunction(const StateSync::WorldState& state)
{
    std::vector<TransferFunction::ColorAnchor> colors;
    std::vector<TransferFunction::OpacityAnchor> opacities;
    if (!state.GetTransferFunction(colors, opacities))
        return;
    // Both lists are limited before the loops below walk through them, and one list that is too
    // long rejects the pair.
    if (colors.size() > kMaxSharedAnchors || opacities.size() > kMaxSharedAnchors)
    {
        Print(PRINT_WARNING, "Shared transfer function ignored: %zu colour and %zu opacity anchors, at most %zu each",
              colors.size(), opacities.size(), kMaxSharedAnchors);
        return;
    }
    for (const auto& [position, rgb] : colors)
        if (!Finite(glm::vec4(rgb, position)))
        {
            Print(PRINT_WARNING, "Shared transfer function ignored: a colour anchor is not a number");
            return;
        }
    for (const auto& [position, opacity] : opacities)
        if (!std::isfinite(position) || !std::isfinite(opacity))
        {
            Print(PRINT_WARNING, "Shared transfer function ignored: an opacity anchor is not a number");
            return;
        }
    // Reached only when every anchor has passed, so colours and opacities are replaced together or
    // not at all.
    m_renderSchemes->GetTransferFunction()->SetAnchors(colors, opacities);
}
