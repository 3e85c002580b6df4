# The capability queries from a ctypes host with its own GL context (GLFW through ctypes, under
# the tests' virtual X server, Mesa's driver): each answers what the context's extension list,
# read here with glGetStringi, says; SPIR-V needs both of its extensions.
import ctypes

import pytest

from conftest import Host

GLFW_VISIBLE = 0x00020004
GLFW_CONTEXT_VERSION_MAJOR = 0x00022002
GLFW_CONTEXT_VERSION_MINOR = 0x00022003
GLFW_OPENGL_PROFILE = 0x00022008
GLFW_OPENGL_COMPAT_PROFILE = 0x00032002
GL_EXTENSIONS, GL_NUM_EXTENSIONS = 0x1F03, 0x821D


@pytest.fixture(scope="module")
def extensions():
    glfw = ctypes.CDLL("libglfw.so.3")
    glfw.glfwCreateWindow.restype = ctypes.c_void_p
    glfw.glfwCreateWindow.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p]
    glfw.glfwMakeContextCurrent.argtypes = [ctypes.c_void_p]
    glfw.glfwDestroyWindow.argtypes = [ctypes.c_void_p]
    glfw.glfwGetProcAddress.restype = ctypes.c_void_p
    glfw.glfwGetProcAddress.argtypes = [ctypes.c_char_p]
    if not glfw.glfwInit():
        pytest.fail("no display: the GL tests run under xvfb-run")
    for hint, value in ((GLFW_VISIBLE, 0), (GLFW_CONTEXT_VERSION_MAJOR, 4), (GLFW_CONTEXT_VERSION_MINOR, 5),
                        (GLFW_OPENGL_PROFILE, GLFW_OPENGL_COMPAT_PROFILE)):
        glfw.glfwWindowHint(hint, value)
    window = glfw.glfwCreateWindow(32, 32, b"capabilities", None, None)
    assert window, "no OpenGL 4.5 compatibility context"
    glfw.glfwMakeContextCurrent(window)
    count = ctypes.c_int(0)
    ctypes.CFUNCTYPE(None, ctypes.c_uint, ctypes.POINTER(ctypes.c_int))(
        glfw.glfwGetProcAddress(b"glGetIntegerv"))(GL_NUM_EXTENSIONS, ctypes.byref(count))
    get = ctypes.CFUNCTYPE(ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint)(glfw.glfwGetProcAddress(b"glGetStringi"))
    names = {get(GL_EXTENSIONS, i).decode() for i in range(count.value)}
    assert names
    yield names
    glfw.glfwMakeContextCurrent(None)
    glfw.glfwDestroyWindow(window)
    glfw.glfwTerminate()


def test_capabilities_follow_the_extension_list(extensions):
    host = Host()
    assert bool(host("CSharp_HasGeometryShaders", "u:")) == ("GL_ARB_geometry_shader4" in extensions)
    assert bool(host("CSharp_HasShader4", "u:")) == ("GL_EXT_gpu_shader4" in extensions)
    assert bool(host("CSharp_HasSPIRV", "u:")) == \
        ("GL_ARB_gl_spirv" in extensions and "GL_ARB_spirv_extensions" in extensions)
    assert host.take() == []
