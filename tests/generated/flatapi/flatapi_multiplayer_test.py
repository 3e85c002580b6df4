# A shared session from a ctypes host: a session server and a client made, run and connected
# through the exports on free loopback ports (the settings "serverUDP", "serverTCPBase" and
# "localUDP"); the client joins and the server's client list (one vector lent again and again)
# names it by its loopback address; the client's flags and states; the default-argument forms;
# and every kind of null argument reported with its type while the member is not called.
import ctypes
import socket
import time

import pytest

NULL = None
STATE_INACTIVE, STATE_READY, STATE_CONNECTED, STATE_PAUSED = 0, 1, 2, 4
LOOPBACK = 0x7F000001


def null(message):
    return [("argument-null", message, None)]


class ClientInfo(ctypes.Structure):
    """MultiplayerServer::ClientInfo as it lies in the lent vector (the name a libstdc++ string)."""
    _fields_ = [("ip", ctypes.c_uint32), ("port", ctypes.c_int32), ("loss", ctypes.c_int32),
                ("padding", ctypes.c_uint32), ("name", ctypes.c_uint64 * 4)]


def lent_vector(handle, kind):
    """The element addresses of a std::vector the engine lends (begin, end, capacity pointers)."""
    begin, end, _ = (ctypes.c_void_p * 3).from_address(handle)
    begin, end = begin or 0, end or 0
    assert (end - begin) % ctypes.sizeof(kind) == 0
    return [begin + i * ctypes.sizeof(kind) for i in range((end - begin) // ctypes.sizeof(kind))]


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The server listens on one TCP port per user slot, from "serverTCPBase" up
# (MultiplayerServer::kSlots), and does not start when any of them is taken.
SERVER_TCP_PORTS = 32


def free_tcp_base():
    """A TCP port from which SERVER_TCP_PORTS ports in a row are free on the loopback address."""
    for _ in range(50):
        base = free_port(socket.SOCK_STREAM)
        if base + SERVER_TCP_PORTS - 1 > 65535:
            continue
        sockets = []
        try:
            for port in range(base, base + SERVER_TCP_PORTS):
                sockets.append(socket.socket(socket.AF_INET, socket.SOCK_STREAM))
                sockets[-1].bind(("127.0.0.1", port))
        except OSError:
            continue
        finally:
            for s in sockets:
                s.close()
        return base
    pytest.fail("no %d free TCP ports in a row" % SERVER_TCP_PORTS)


def matrix():
    """A glm::mat4 the host holds (16 floats, the identity)."""
    m = (ctypes.c_float * 16)()
    for i in range(4):
        m[i * 5] = 1.0
    return m


@pytest.fixture
def session(fresh):
    """A running server on free loopback ports, and a client made without a world state."""
    previous = {name: fresh("CSharp_ConfigManager_GetIntVariable", "i:s", name.encode())
                for name in ("serverUDP", "serverTCPBase", "localUDP")}
    fresh("CSharp_ConfigManager_SetIntVariable", "v:si", b"serverUDP", free_port(socket.SOCK_DGRAM))
    fresh("CSharp_ConfigManager_SetIntVariable", "v:si", b"serverTCPBase", free_tcp_base())
    fresh("CSharp_ConfigManager_SetIntVariable", "v:si", b"localUDP", 0)
    server = fresh("CSharp_new_MultiplayerServer", "p:")
    client = fresh("CSharp_new_MultiplayerClient", "p:p", NULL)
    yield server, client
    fresh("CSharp_delete_MultiplayerClient", "v:p", client)
    fresh("CSharp_MultiplayerServer_Stop", "v:p", server)
    fresh("CSharp_delete_MultiplayerServer", "v:p", server)
    for name, value in previous.items():
        fresh("CSharp_ConfigManager_SetIntVariable", "v:si", name.encode(), value)
    fresh.take()


def update_until(host, client, done, frames=2000):
    """Runs the client's frames until done() holds; at most frames frames."""
    for _ in range(frames):
        host("CSharp_MultiplayerClient_Update", "v:pf", client, ctypes.c_float(0.016))
        if done():
            return True
        time.sleep(0.002)
    return False


def test_a_client_joins_a_server_through_the_exports(fresh, session):
    server, client = session
    assert fresh("CSharp_MultiplayerServer_IsRunning", "u:p", server) & 0xFF == 0
    fresh("CSharp_MultiplayerServer_SetAccessCode", "v:ps", server, b"q1w2e3")
    assert fresh.text(fresh("CSharp_MultiplayerServer_GetAccessCode", "p:p", server)) == "q1w2e3"
    fresh("CSharp_MultiplayerServer_SetUpdateSecretary", "v:pu", server, 0)
    fresh("CSharp_MultiplayerServer_Run__SWIG_1", "v:ps", server, "Saal Süd".encode())
    assert fresh("CSharp_MultiplayerServer_IsRunning", "u:p", server) & 0xFF == 1
    assert fresh.text(fresh("CSharp_MultiplayerServer_GetServerName", "p:p", server)) == "Saal Süd"

    # Without clients the list is empty; every call lends the same vector.
    listed = fresh("CSharp_MultiplayerServer_GetClientInfo", "p:p", server)
    assert listed and lent_vector(listed, ClientInfo) == []
    assert fresh("CSharp_MultiplayerServer_GetClientInfo", "p:p", server) == listed

    assert fresh("CSharp_MultiplayerClient_GetState", "i:p", client) == STATE_INACTIVE
    fresh("CSharp_MultiplayerClient_Init", "v:p", client)
    assert fresh("CSharp_MultiplayerClient_GetState", "i:p", client) == STATE_READY
    info = fresh("CSharp_new_ServerInfo", "p:")
    fresh("CSharp_ServerInfo_address_set", "v:pi", info, LOOPBACK)
    fresh("CSharp_ServerInfo_name_set", "v:ps", info, b"loop")
    fresh("CSharp_MultiplayerClient_Connect", "v:pps", client, info, b"q1w2e3")
    fresh("CSharp_delete_ServerInfo", "v:p", info)
    assert update_until(fresh, client, lambda: fresh("CSharp_MultiplayerClient_GetUserId", "i:p", client) > 0), \
        "the client never joined"
    user = fresh("CSharp_MultiplayerClient_GetUserId", "i:p", client)
    assert fresh("CSharp_MultiplayerClient_GetState", "i:p", client) == STATE_CONNECTED
    assert fresh("CSharp_MultiplayerClient_IsActiveState", "u:p", client) & 0xFF == 1

    # A setter's update goes out; the server keeps listing the one client, from 127.0.0.1.
    fresh("CSharp_MultiplayerClient_UpdateUserName", "v:ps", client, b"Ana")
    fresh("CSharp_MultiplayerClient_UpdateCountingPointUniqueID", "v:pi", client, 42)
    assert update_until(fresh, client, lambda: fresh("CSharp_MultiplayerClient_GetClientSlots", "u:p", client)
                        & (1 << user) != 0), "the client's slot never arrived"
    assert fresh("CSharp_MultiplayerServer_GetClientInfo", "p:p", server) == listed
    clients = lent_vector(listed, ClientInfo)
    assert len(clients) == 1
    assert fresh("CSharp_MultiplayerServer_ClientInfo_ip_get", "u:p", clients[0]) == LOOPBACK
    port = fresh("CSharp_MultiplayerServer_ClientInfo_port_get", "i:p", clients[0])
    assert 0 < port < 65536
    assert 0 <= fresh("CSharp_MultiplayerServer_ClientInfo_loss_get", "i:p", clients[0]) <= 100

    fresh("CSharp_MultiplayerClient_Pause", "v:p", client)
    assert fresh("CSharp_MultiplayerClient_GetState", "i:p", client) == STATE_PAUSED
    assert fresh("CSharp_MultiplayerClient_IsActiveState", "u:p", client) & 0xFF == 0
    fresh("CSharp_MultiplayerClient_Unpause", "v:p", client)
    assert fresh("CSharp_MultiplayerClient_GetState", "i:p", client) == STATE_CONNECTED
    fresh("CSharp_MultiplayerClient_Disconnect", "v:p", client)
    fresh("CSharp_MultiplayerClient_Deinit", "v:p", client)
    fresh("CSharp_MultiplayerServer_Stop", "v:p", server)
    assert fresh("CSharp_MultiplayerServer_IsRunning", "u:p", server) & 0xFF == 0
    assert fresh.take() == []


def test_client_flags_and_the_default_argument_forms(fresh, session, tmp_path):
    _, client = session
    for getter, setter in [("GetIsMuted", "SetIsMuted"), ("GetShowTCPWarning", "SetShowTCPWarning")]:
        for value in (1, 0, 1):
            fresh("CSharp_MultiplayerClient_" + setter, "v:pu", client, value)
            assert fresh("CSharp_MultiplayerClient_" + getter, "u:p", client) & 0xFF == value, setter
    for first, second in [(1, 0), (0, 1), (1, 1), (0, 0)]:
        pair = fresh("CSharp_new_BoolPair__SWIG_1", "p:uu", first, second)
        fresh("CSharp_MultiplayerClient_SetAreMenusDirty", "v:pp", client, pair)
        fresh("CSharp_delete_BoolPair", "v:p", pair)
        got = fresh("CSharp_MultiplayerClient_GetAreMenusDirty", "p:p", client)
        assert (fresh("CSharp_BoolPair_first_get", "u:p", got) & 0xFF,
                fresh("CSharp_BoolPair_second_get", "u:p", got) & 0xFF) == (first, second)
        fresh("CSharp_delete_BoolPair", "v:p", got)
    fresh("CSharp_MultiplayerClient_SetIsNarrationPlaying", "v:pu", client, 1)
    # Values the member takes by reference are passed by the host as values.
    fresh("CSharp_MultiplayerClient_UpdateAreLeftRadialMenusOpen", "v:pu", client, 1)
    fresh("CSharp_MultiplayerClient_UpdateRoomBrightnessValue", "v:pf", client, ctypes.c_float(0.25))

    # The forms without their last argument, on a client with no session (nothing is sent).
    out = fresh("CSharp_FileSystem_OpenFile__SWIG_0", "p:sii", str(tmp_path / "fragments.bin").encode(), 1, 9)
    fresh("CSharp_MultiplayerClient_WritePendingPacketFragments__SWIG_1", "v:pp", client, out)
    fresh("CSharp_MultiplayerClient_WritePendingPacketFragments__SWIG_0", "v:ppu", client, out, 1)
    fresh("CSharp_delete_FileHandle", "v:p", out)
    fresh("CSharp_MultiplayerClient_UpdateUserAvatarInfo__SWIG_1", "v:psu", client, b"https://a.example/x.glb", 3)
    fresh("CSharp_MultiplayerClient_UpdateUserAvatarInfo__SWIG_0", "v:psuu", client, b"u", 300, 1)

    names = fresh("CSharp_MultiplayerClient_GetRecordedProjects", "p:p", client)
    assert names
    fresh("CSharp_delete_StringSet", "v:p", names)
    fresh("CSharp_delete_StringSet", "v:p", NULL)
    servers = fresh("CSharp_MultiplayerClient_GetLocalServerList", "p:p", client)
    assert fresh("CSharp_ServerInfoList_size", "i:p", servers) == 0
    fresh("CSharp_delete_ServerInfoList", "v:p", servers)
    assert fresh.take() == []


def test_null_arguments_are_reported_and_the_member_not_called(fresh, session):
    server, client = session
    m = matrix()
    text = b"mesh"
    cases = [
        ("Connect", "v:pps", (NULL, b""), "Attempt to dereference null ServerInfo"),
        ("Record", "v:pp", (NULL,), "Attempt to dereference null SB::FileHandle"),
        ("PushUpdatePacket", "v:pp", (NULL,), "Network::Packet & type is null"),
        ("WritePendingPacketFragments__SWIG_1", "v:pp", (NULL,), "SB::FileHandle & type is null"),
        ("UpdateHandleTransforms", "v:ppp", (ctypes.addressof(m), NULL), "glm::mat4 const & type is null"),
        ("UpdateHandleTransforms", "v:ppp", (NULL, ctypes.addressof(m)), "glm::mat4 const & type is null"),
        ("UpdateMeshTransforms", "v:psp", (NULL, ctypes.addressof(m)), "null string"),
        ("UpdateMeshTransforms", "v:psp", (text, NULL), "glm::mat4 const & type is null"),
        ("UpdateToolNames", "v:pss", (NULL, b"r"), "null string"),
        ("UpdateToolNames", "v:pss", (b"l", NULL), "null string"),
        ("UpdateAttachedRasterPalette", "v:pp", (NULL,), "Attempt to dereference null Raster"),
        ("UpdateRasterPalette", "v:pp", (NULL,), "Attempt to dereference null Raster"),
        ("UpdateSupplementalImage", "v:psp", (b"slide.png", NULL), "Attempt to dereference null SB::FileHandle"),
        ("UpdateSupplementalImage", "v:psp", (NULL, NULL), "null string"),
        ("UpdateNewColorPalette", "v:pp", (NULL,), "std::string & type is null"),
        ("UpdateNewAttachedColorPalette", "v:pp", (NULL,), "std::string & type is null"),
        ("UpdateAngleMeasurements", "v:pp", (NULL,),
         "std::vector< MeasuringToolManager::AngleAnchor > const & type is null"),
        ("UpdateCountingPointColorMap", "v:pp", (NULL,), "std::map< int,int,std::less< int > > const & type is null"),
        ("UpdateSurfaceTagOpacities", "v:pp", (NULL,),
         "std::map< std::string,float,std::less< std::string > > const & type is null"),
        ("UpdateMultiTrackingSeries", "v:pp", (NULL,),
         "std::map< int,OnionTrackingManager::OnionPointSeries,std::less< int > > const & type is null"),
        ("UpdateLengthMeasurements", "v:pp", (NULL,),
         "std::vector< std::vector< MeasuringToolManager::Anchor > > const & type is null"),
        ("UpdateTransferFunctionColors", "v:pp", (NULL,),
         "std::vector< std::pair< float,glm::vec3 > > const & type is null"),
        ("UpdateTransferFunctionOpacity", "v:pp", (NULL,), "std::vector< std::pair< float,float > > const & type is null"),
        ("UpdateCutplanes", "v:pp", (NULL,), "std::vector< glm::vec4 > & type is null"),
        ("UpdateROI", "v:ppuu", (NULL, 0, 0), "std::pair< glm::vec3,glm::vec3 > const & type is null"),
        ("UpdateConfetti", "v:pp", (NULL,), "std::pair< double,bool > const & type is null"),
        ("SetAreMenusDirty", "v:pp", (NULL,), "std::pair< bool,bool > const & type is null"),
        ("UpdateCountingPoints", "v:pp", (NULL,),
         "std::vector< CountingPointManager::ColorPoint > const & type is null"),
        ("UpdateArrowDecorations", "v:pp", (NULL,), "std::vector< DecoratorToolManager::Arrow > const & type is null"),
        ("UpdateBoxDecorations", "v:pp", (NULL,), "std::vector< DecoratorToolManager::Box > const & type is null"),
        ("UpdateDrawingPoints", "v:pp", (NULL,), "DrawingManager::DrawingNode const & type is null"),
        ("UpdateRoiMask", "v:pp", (NULL,), "MaskStroke const & type is null"),
        ("UpdateWhiteboardStrokes", "v:pp", (NULL,), "WhiteboardStroke const & type is null"),
        ("UpdateColorMatrix", "v:pp", (NULL,), "glm::ivec4 const & type is null"),
        ("UpdateRotationPoint", "v:pp", (NULL,), "glm::vec3 const & type is null"),
        ("UpdateProjectTransform", "v:pp", (NULL,), "glm::mat4 const & type is null"),
        ("UpdateOpenedProject", "v:ps", (NULL,), "null string"),
        ("UpdateUserAvatarInfo__SWIG_1", "v:psu", (NULL, 1), "null string"),
    ]
    for member, signature, arguments, message in cases:
        fresh("CSharp_MultiplayerClient_" + member, signature, client, *arguments)
        assert fresh.take() == null(message), member
    # The client stayed as it was: no session, nothing changed.
    assert fresh("CSharp_MultiplayerClient_GetState", "i:p", client) == STATE_INACTIVE
    assert fresh("CSharp_MultiplayerClient_GetUserId", "i:p", client) <= 0

    fresh("CSharp_MultiplayerServer_SetAccessCode", "v:ps", server, b"keep")
    fresh("CSharp_MultiplayerServer_SetAccessCode", "v:ps", server, NULL)
    assert fresh.take() == null("null string")
    assert fresh.text(fresh("CSharp_MultiplayerServer_GetAccessCode", "p:p", server)) == "keep"
    fresh("CSharp_MultiplayerServer_Run__SWIG_1", "v:ps", server, NULL)
    assert fresh.take() == null("null string")
    assert fresh("CSharp_MultiplayerServer_IsRunning", "u:p", server) & 0xFF == 0


def test_a_client_record_keeps_its_name_when_given_null(fresh):
    info = fresh("CSharp_new_MultiplayerServer_ClientInfo", "p:")
    for field, kind, value in [("ip", "u", 0xC0A80114), ("port", "i", 27028), ("loss", "i", 37)]:
        fresh("CSharp_MultiplayerServer_ClientInfo_%s_set" % field, "v:p" + kind, info, value)
        assert fresh("CSharp_MultiplayerServer_ClientInfo_%s_get" % field, kind + ":p", info) == value
    fresh("CSharp_MultiplayerServer_ClientInfo_name_set", "v:ps", info, b"Bea")
    fresh("CSharp_MultiplayerServer_ClientInfo_name_set", "v:ps", info, NULL)
    assert fresh.take() == null("null string")
    assert fresh.text(fresh("CSharp_MultiplayerServer_ClientInfo_name_get", "p:p", info)) == "Bea"
    fresh("CSharp_delete_MultiplayerServer_ClientInfo", "v:p", info)
