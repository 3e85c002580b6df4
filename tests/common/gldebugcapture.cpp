/*
 * Routes GL error messages into a list owned by the capture, which must be made and destroyed with
 * the same GL context current.
 */
#include "common/gldebugcapture.h"

#include "sbframework/sbglloader.h"

namespace
{
void GLAPIENTRY OnDebugMessage(GLenum, GLenum type, GLuint, GLenum, GLsizei length, const GLchar* message,
                               const void* user)
{
    if (type != GL_DEBUG_TYPE_ERROR)
        return;
    auto* errors = static_cast<std::vector<std::string>*>(const_cast<void*>(user));
    // A negative length means the message is null-terminated.
    errors->push_back(length < 0 ? std::string(message) : std::string(message, static_cast<size_t>(length)));
}
} // namespace

TestUtil::GLDebugCapture::GLDebugCapture()
{
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output runs the callback inside the call that caused it, so the list needs no
    // lock.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageCallback(&OnDebugMessage, &m_errors);
}

TestUtil::GLDebugCapture::~GLDebugCapture()
{
    // The context holds the address of m_errors, which is about to go.
    glDebugMessageCallback(nullptr, nullptr);
    glDisable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDisable(GL_DEBUG_OUTPUT);
}

std::string TestUtil::GLDebugCapture::Text() const
{
    std::string text;
    for (const std::string& e : m_errors)
        text += e + "\n";
    return text;
}
