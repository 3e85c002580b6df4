// NarrationPlayer::Update: the per-frame step (countdown, session state, replay clock, records,
// viewer placement, the narrator's menu) and the sending or applying of replayed packets.
#include "narration/narrationplayer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <glm/glm.hpp>

#include "capture/capturemanager.h"
#include "capture/capturereceiver.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/wireformat.h"
#include "narration/narrationstream.h"
#include "network/packet.h"
#include "presentations/presentationmanager.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/istateprocessor.h"
#include "statesync/worldstate.h"
#include "vrselector/vrselector.h"

namespace
{
// An id without a registered processor has no known length, so a packet cannot be walked past it.
bool IsKnownState(int32_t id)
{
    return StateProcessorRegister::m_processors.count(id) != 0;
}

// The state id of the item at the packet's position (at least 4 bytes are left).
int32_t PeekId(const SB::FileHandle& packet, const char* data)
{
    // The packet's position does not move, so ProcessState can still read the item from its id on.
    // Copying the bytes also avoids a misaligned read.
    int32_t id = 0;
    std::memcpy(&id, data + packet.Tell(), sizeof id);
    return id;
}

// The horizontal part of v, of unit length; zero when it has none.
glm::vec2 Horizontal(const glm::vec3& v)
{
    // Height is z here, so dropping z leaves the direction on the floor. A gaze straight up or
    // down has none, and the zero result avoids a division by zero.
    const glm::vec2 h(v.x, v.y);
    const float length = glm::length(h);
    return length > 0.0f ? h / length : glm::vec2(0.0f);
}
} // namespace

// Turns damage into an ordinary end. The next Update takes its end branch, so playing all can
// still move on to the following narration.
void NarrationPlayer::EndDamagedStream(const char* reason)
{
    // Position and size are read before the seek, so the message names the place of the damage and
    // not the end.
    const size_t position = m_stream.Tell();
    const size_t size = m_stream.GetSize();
    Print(PRINT_ERROR, "The narration \"%s\" is damaged at byte %zu of %zu (%s); it ends there",
          m_playingNarrationName.c_str(), position, size, reason);
    // Nothing more is read: the next end test finds the stream used up.
    m_stream.Seek(size);
}

// Runs the numbered steps in order. Several of them change m_state or m_stream, so later steps
// test these again and do not rely on what held at the start.
void NarrationPlayer::Update(float seconds)
{
    // NaN, infinite and negative times count as no time. One NaN added to the clock would stay
    // there, and no record would ever be due again.
    float dt = std::isfinite(seconds) && seconds > 0.0f ? seconds : 0.0f;

    // 1. The interfaces come back after the first frames of a recording.
    if (m_hideInterfacesFrames > 0)
        --m_hideInterfacesFrames;

    // 2. The countdown before recording: " 3 ", " 2 ", " 1 ", then recording starts.
    if (m_countdown > 0.0f)
    {
        // A number is shown when the countdown passes a whole second, and it is the value before
        // the step: going from 2.01 to 1.99 shows 2. Below 1 nothing is shown, so no 0 appears.
        if (m_countdown >= 1.0f && std::floor(m_countdown) != std::floor(m_countdown - dt))
            if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
                hud->ShowNotification(" " + std::to_string(int(m_countdown)) + " ", 1000);
        // The bound makes the countdown land on exactly zero. The test below and
        // RecordWithCountdown both compare with that value.
        m_countdown = std::max(m_countdown - dt, 0.0f);
        if (m_countdown == 0.0f)
            Record();
    }

    // 3., 4. In a session every player follows the narration state the narrator shares.
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const int session = client ? client->GetState() : MultiplayerClient::STATE_INACTIVE;
    // Menus are marked only when the session state changes, not in every frame.
    if (session != m_lastSessionState)
    {
        m_areMenusDirty = {true, true};
        m_lastSessionState = session;
    }
    StateSync::WorldState* world = WorldState();
    const bool connected = session == MultiplayerClient::STATE_CONNECTED;
    if (connected && world)
    {
        const int shared = world->GetBlockValue<uint8_t>(StateSync::StateBlock::kNarrationState);
        // Only the player's own states: a peer's other values are not states of this player.
        if (shared <= STATE_RECORDED && shared != m_state)
        {
            m_areMenusDirty = {true, true};
            // Only the number is taken over: no stream is opened or closed here. A player that
            // follows can therefore be in the playing state without a stream, which is why the
            // next step also tests the stream.
            m_state = shared;
            if (m_state == STATE_IDLE)
                SetNarrationMenuState(0);
        }
    }

    // 5. Only a player that plays a stream replays.
    if ((m_state == STATE_PLAYING || m_state == STATE_PAUSED) && m_stream.Valid())
    {
        KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
        const bool capturing = keyFrames && keyFrames->GetIsCapturing();
        PresentationManager* presentations = m_core ? m_core->GetPresentationManager() : nullptr;

        // 6. The end of the narration.
        if (m_stream.Tell() >= m_stream.GetSize())
        {
            if (m_isPlayingAll)
            {
                // The next narration is found by the name of the current one. If that name is gone
                // from the list, is the last one, or is followed by an empty name, playing stops.
                const std::vector<std::string> names = GetRecordingNames();
                const auto it = std::find(names.begin(), names.end(), m_playingNarrationName);
                if (it != names.end() && it + 1 != names.end() && !(it + 1)->empty())
                {
                    const std::string next = *(it + 1);
                    SB::FileHandle recording = ReadNarrationFile(next).narration.recording;
                    if (recording.Valid())
                    {
                        // The state stays as it is and the clock restarts at zero. The first
                        // records of the new stream are read in the next update.
                        m_stream = recording;
                        m_playingNarrationName = next;
                        m_elapsedSeconds = 0.0f;
                    }
                    else
                    {
                        // A next narration that cannot be read ends the playing of all.
                        StopPlaying();
                    }
                }
                else
                {
                    StopPlaying();
                }
            }
            else
            {
                // The narration's own time is added to the presentation's clock before
                // StopPlaying: 30 seconds there and 12 here give 42.
                if (presentations && presentations->GetState() == 1)
                    presentations->SetElapsedSeconds(presentations->GetElapsedSeconds() + m_elapsedSeconds);
                if (capturing && presentations && presentations->GetState() == 0)
                {
                    if (CaptureManager* capture = m_core->GetCaptureManager())
                        if (const std::shared_ptr<CaptureReciever>& receiver = capture->GetCaptureReceiver())
                            receiver->SetEndTime(0);
                    if (SupplementalFileManager* supplemental = m_core->GetSupplementalFileManager())
                        supplemental->SetDisplayImage(boost::filesystem::path());
                }
                StopPlaying();
            }
        }
        else
        {
            // 7. The clock, only while playing.
            if (m_state == STATE_PLAYING)
            {
                // A very long frame adds nothing to the clock. Otherwise a single hitch would make
                // all the records of that time due at once.
                if (dt > kLongestFrameSeconds)
                    dt = 0.0f;
                HUD* hud = m_core ? m_core->GetHUD() : nullptr;
                // The fade needs no replay, so both returns in this block leave the clock and the
                // stream where they are.
                if (!capturing && m_presentationFadeOut > 0.0f)
                {
                    // A presentation narration fades to black; nothing is replayed meanwhile.
                    m_presentationFadeOut = std::max(m_presentationFadeOut - dt, 0.0f);
                    // The fade grows with the time already spent: after 0.25 seconds it is 0.25,
                    // and from one second on it stays at 1.
                    if (hud)
                        hud->DrawFade(std::min(kPresentationFadeSeconds - m_presentationFadeOut, 1.0f));
                    if (m_presentationFadeOut > 0.0f)
                        return;
                    // Menus and projects are closed only when the picture is fully faded, so the
                    // change of scene is not seen. Replay begins with the next update.
                    PopMenus(false);
                    if (m_core)
                        m_core->CloseProjects();
                    m_presentationFadeIn = kPresentationFadeSeconds;
                    return;
                }
                // Unlike the fade to black, this one runs while records are replayed. It stays at
                // 1 until less than a second is left, then falls with the time: 0.4 seconds left
                // draw 0.4.
                if (!capturing && m_presentationFadeIn > 0.0f)
                {
                    m_presentationFadeIn = std::max(m_presentationFadeIn - dt, 0.0f);
                    if (hud)
                        hud->DrawFade(std::min(m_presentationFadeIn, 1.0f));
                }
                // A multiplier above 1 moves the clock further than the frame took: 0.02 seconds
                // times 4 is 0.08. Records are not skipped by this, they only become due sooner.
                m_elapsedSeconds += dt * m_nextTimeMultiplier;
            }

            // 8., 9. The records that are due.
            if (m_stream.Tell() >= m_stream.GetSize())
                return;
            double t = 0.0;
            // The time is read alone, since the payload is wanted only if the record is due.
            NarrationStream::Result read = NarrationStream::ReadTime(m_stream, t);
            if (read.status != NarrationStream::Status::Record)
            {
                EndDamagedStream(read.reason);
                return;
            }
            // All due records are replayed in one update, in stream order. With the clock at 2.0
            // and times 1.95, 1.98 and 2.05, two are replayed and the third waits. A time equal to
            // the clock is due.
            while (double(m_elapsedSeconds) >= t)
            {
                read = NarrationStream::ReadPayload(m_stream, m_packetBytes);
                if (read.status != NarrationStream::Status::Record)
                {
                    EndDamagedStream(read.reason);
                    return;
                }
                // The payload lies in m_packetBytes, which the next read fills again, so the
                // packet must be dealt with before the loop goes on.
                ReplayPacket(t, uint32_t(m_packetBytes.size()));
                // After the last record no further time can be read. The end itself is handled by
                // the next update.
                if (!m_stream.Valid() || m_stream.Tell() >= m_stream.GetSize())
                    return;
                read = NarrationStream::ReadTime(m_stream, t);
                if (read.status != NarrationStream::Status::Record)
                {
                    EndDamagedStream(read.reason);
                    return;
                }
            }
            // 10. The next record is not due yet: its time is read again next update.
            NarrationStream::UnreadTime(m_stream);
            // The speed returns to normal only after the records reached by the fast step have
            // been replayed.
            if (m_fastForwardPressed)
            {
                m_nextTimeMultiplier = 1.0f;
                m_fastForwardPressed = false;
            }

            // 11. The viewer goes where the narration was recorded from.
            if (!m_hasAppliedViewerPosition && world &&
                world->GetBlockValue<glm::vec3>(StateSync::StateBlock::kNarrationViewerPosition) !=
                    m_lastViewerPosition)
            {
                ApplyViewerPosition();
                if (m_isRestoringState)
                {
                    // The restore ends here: the scene it starts with is back.
                    const glm::vec3 position =
                        world->GetBlockValue<glm::vec3>(StateSync::StateBlock::kNarrationViewerPosition);
                    if (DroneCamera* drone = m_core ? m_core->GetDroneCamera() : nullptr)
                    {
                        // The drone is placed before it is switched on. Whether the view is third
                        // person was worked out just before by ApplyViewerPosition.
                        if (m_isThirdPerson)
                            drone->SetDronePosition(position);
                        drone->SetDroneEnabled(m_isThirdPerson);
                    }
                    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr)
                    {
                        // The right hand's tools are in the second list and the left hand's in the
                        // first. Only the first name of each is used, and an empty one leaves that
                        // hand as it is.
                        for (const bool right : {true, false})
                        {
                            std::vector<std::string> tools;
                            world->GetItemFile().ReadState(
                                right ? StateSync::Item::SecondToolNames : StateSync::Item::ToolNames, tools);
                            if (!tools.empty() && !tools.front().empty())
                                menus->SetActiveTool(right, tools.front());
                        }
                    }
                    StopPlaying();
                }
                else
                {
                    Update(0.0f);
                }
            }
        }
    }

    // 12. The narrator's menu, and the host's callback.
    if ((m_state == STATE_PLAYING || m_state == STATE_PAUSED) && world)
        SetNarrationMenuState(world->GetBlockValue<uint16_t>(StateSync::StateBlock::kNarrationMenuState));
    if (m_narrationPlayingCallback)
        m_narrationPlayingCallback();
}

// Moves the user to the recorded viewpoint. With a virtual display only the heading is turned,
// since the user's own head decides the rest of the gaze. Otherwise the camera takes the recorded
// direction as it is.
void NarrationPlayer::ApplyViewerPosition()
{
    StateSync::WorldState* world = WorldState();
    SB::VRWorldTransform* transform = m_core ? m_core->GetVRWorldTransform() : nullptr;
    SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!world || !transform || !camera)
        return;
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    // This value is kept apart from p, which a restore replaces. Update compares the shared
    // position with the one stored here, so both must be the unchanged shared value.
    const glm::vec3 recorded = world->GetBlockValue<glm::vec3>(StateSync::StateBlock::kNarrationViewerPosition);
    glm::vec3 p = recorded;
    glm::vec3 d = world->GetBlockValue<glm::vec3>(StateSync::StateBlock::kNarrationViewerLookDirection);
    // A zero direction means that none was recorded. In a session the user's present gaze is kept
    // instead.
    if (d == glm::vec3(0.0f) && client && client->GetState() == MultiplayerClient::STATE_CONNECTED)
        d = camera->GetDirection();
    const glm::mat4 head = world->GetHeadTransform(0);
    if (m_isRestoringState)
    {
        // The fourth column of the head matrix is its position. The head looks along its negative
        // z axis, so the third column is negated.
        p = glm::vec3(head[3]);
        d = -glm::vec3(head[2]);
    }

    const VRSelector* selector = m_core->GetVRSelector();
    if (selector && selector->ShouldUseVirtualDisplay())
    {
        const glm::vec2 dh = Horizontal(d);
        // The fourth component is 0, so the eye matrix turns the forward vector but does not shift
        // it.
        const glm::vec2 fh = Horizontal(glm::vec3(transform->GetEyeMatrix() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f)));
        // For unit vectors this cross product is the sine of the turn. Rounding can push it just
        // past 1, where asin gives NaN, hence the clamp.
        float angle = std::asin(std::clamp(fh.x * dh.y - fh.y * dh.x, -1.0f, 1.0f));
        // asin reaches only 90 degrees to each side, and a negative dot product means a wider
        // turn. From (1, 0) to (-0.6, 0.8) the sine 0.8 gives about 53 degrees, corrected to about
        // 127.
        if (fh.x * dh.x + fh.y * dh.y < 0.0f)
            angle = 3.1415927f - angle;
        transform->SetRotation(angle);
        // The user's head lands on p.
        transform->SetTranslation(transform->GetTranslation() + (p - transform->GetWorldHeadPosition()));
        // The eye is read only after rotation and translation are final, so the camera matches the
        // new place.
        camera->SetPosition(transform->GetWorldEyePosition());
        const glm::mat4 eye = transform->GetWorldEyeMatrix();
        camera->SetUp(glm::vec3(eye * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f)));
        camera->SetDirection(glm::vec3(eye * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f)));
    }
    else
    {
        transform->SetRotation(0.0f);
        camera->SetDirection(d);
        transform->SetTranslation(p);
        camera->SetPosition(transform->GetWorldEyePosition());
    }
    camera->UpdateViewMatrix();
    m_hasAppliedViewerPosition = true;
    m_lastViewerPosition = recorded;
    // A recorded viewpoint far from the narrator's head means that the view was not seen through
    // the narrator's eyes, as when the drone filmed.
    m_isThirdPerson = glm::length(glm::vec3(head[3]) - m_lastViewerPosition) > kThirdPersonDistance;
}

// ---- Replayed packets -------------------------------------------------------------------------

void NarrationPlayer::ReplayPacket(double time, uint32_t length)
{
    // The redub gets its own handle on the same bytes, so its walk does not move the position used
    // for sending or applying. The handle does not copy, so m_packetBytes must not be resized
    // while it is in use.
    if (m_isRedubbingAudio)
    {
        SB::FileHandle packet(new SB::MemoryFileNoCopy(m_packetBytes.data(), length), boost::filesystem::path());
        RedubAudioBuffer(packet, m_redubStream, time, int(length));
    }
    const MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    // In a session the packet goes to the client as an update. Otherwise it is applied to the
    // local world state.
    if (client && client->GetState() == MultiplayerClient::STATE_CONNECTED)
        SendPacket(length);
    else
        ApplyPacket(length);
}

// Returns false when the packet is empty or cannot be walked, and then none of it is sent. The
// core and the client must exist, which ReplayPacket has checked.
bool NarrationPlayer::SendPacket(uint32_t length)
{
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    if (length == 0)
        return false;
    // Every item must name a known state: an item that does not cannot be delimited, and what
    // follows it would reach the other users as garbage. The items are tried on a scratch state.
    if (!m_scratchState)
    {
        m_scratchState = std::make_unique<StateSync::WorldState>();
        m_scratchState->Init();
    }
    {
        SB::FileHandle packet(new SB::MemoryFileNoCopy(m_packetBytes.data(), length), boost::filesystem::path());
        while (packet.Tell() + 4 <= length)
        {
            const int32_t id = PeekId(packet, m_packetBytes.data());
            if (!IsKnownState(id))
            {
                Print(PRINT_WARNING, "A replayed packet of %u bytes holds the unknown state %d; it is not sent",
                      length, id);
                return false;
            }
            const size_t before = packet.Tell();
            StateProcessorRegister::ProcessState(m_scratchState.get(), packet, false);
            // An item that does not move the position would hold the loop forever, so the packet
            // is given up.
            if (packet.Tell() <= before)
                return false;
        }
    }
    // The envelope counts towards the limit. A payload that fills the datagram exactly still goes
    // out whole, and one byte more is sent as fragments.
    if (length + kEnvelopeSize > kMaxDatagramSize)
    {
        SB::FileHandle packet(new SB::MemoryFileNoCopy(m_packetBytes.data(), length), boost::filesystem::path());
        client->WritePendingPacketFragments(packet, true);
        return true;
    }
    // One update datagram: the protocol id, a header that is all zero but its type, the payload.
    std::vector<char> datagram(kMaxDatagramSize, 0);
    SB::FileHandle file(new SB::MemoryFileNoCopy(datagram.data(), datagram.size()), boost::filesystem::path());
    file.Write(vx_protocol_id, kProtocolIdSize);
    UDPPacketHeader header;
    header.type = uint8_t(PacketType::Update);
    UDPPacketHeader::Write(file, header);
    file.Write(m_packetBytes.data(), length);
    // The buffer has the full datagram size, but the packet covers only the envelope and the
    // payload, not the zeros behind them.
    Network::Packet packet(datagram.data(), kEnvelopeSize + length);
    client->PushUpdatePacket(packet);
    return true;
}

// Applies a packet item by item to the real world state. Unlike SendPacket it makes no trial
// first, so items before an unknown one remain applied.
void NarrationPlayer::ApplyPacket(uint32_t length)
{
    StateSync::WorldState* world = WorldState();
    if (!world)
        return;
    SB::FileHandle packet(new SB::MemoryFileNoCopy(m_packetBytes.data(), length), boost::filesystem::path());
    // Fewer than 4 bytes cannot hold an id, so such a rest is ignored.
    while (packet.Tell() + 4 <= length)
    {
        const int32_t id = PeekId(packet, m_packetBytes.data());
        if (!IsKnownState(id))
        {
            // Reported by the register; the rest of the packet cannot be delimited.
            StateProcessorRegister::ProcessState(world, packet, false);
            break;
        }
        const size_t before = packet.Tell();
        StateProcessorRegister::ProcessState(world, packet, false);
        world->m_changed = true;
        // Without progress the same item would be applied again and again.
        if (packet.Tell() <= before)
            break;
    }
    world->m_changed = true;
}
