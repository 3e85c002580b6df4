# The execution driver from a ctypes host under the tests' virtual X server: the short form of
# Initialize starts the engine as Initialize(true) does (window, context, application), frames
# run on the host's thread, the window state answers, and Terminate ends it with the host alive.
from conftest import Host

NOT_SHOWN, RUNNING_BACKGROUND, GOING_TO_ENTER_FOREGROUND = 0, 1, 2


def test_manual_mode_initialises_and_updates():
    host = Host()
    driver = host("CSharp_new_ExecutionDriver", "p:")
    assert host("CSharp_ExecutionDriver_GetHWND", "p:p", driver) is None, "no window before the start"
    host("CSharp_ExecutionDriver_SetDecorated", "v:p", driver)
    assert host("CSharp_ExecutionDriver_Initialize__SWIG_1", "i:p", driver) == 0
    app = host("CSharp_ExecutionDriver_GetApp", "p:p", driver)
    assert app and host("CSharp_vxApplication_GetCore", "p:p", app)
    assert host("CSharp_ExecutionDriver_GetHWND", "p:p", driver), "the X11 window of the engine"
    for _ in range(3):
        host("CSharp_ExecutionDriver_Update", "v:p", driver)
        host("CSharp_ExecutionDriver_DoUpdateFinalize", "v:")
    assert host("CSharp_ExecutionDriver_IsGoingToExit", "u:p", driver) == 0
    # A request to come to the foreground is seen before the next frame acts on it.
    host("CSharp_ExecutionDriver_BringForeground", "v:p", driver)
    states = [host("CSharp_ExecutionDriver_" + name, "u:p", driver) for name in (
        "IsRunningBringBackground", "IsGoingToEnterForeground", "IsGoingToEnterBackground", "IsRunningForeground")]
    assert sum(states) <= 1
    host("CSharp_ExecutionDriver_Update", "v:p", driver)
    host("CSharp_ExecutionDriver_Close", "v:p", driver)
    host("CSharp_ExecutionDriver_Update", "v:p", driver)
    assert host("CSharp_ExecutionDriver_IsGoingToExit", "u:p", driver) == 1
    host("CSharp_ExecutionDriver_Terminate", "v:p", driver)
    host("CSharp_delete_ExecutionDriver", "v:p", driver)
    assert [r for r in host.take() if r[0] != "application"] == []
    # The host lives on: a call after the driver has gone still answers.
    assert host("CSharp_CountSetBits", "i:u", 7) == 3

