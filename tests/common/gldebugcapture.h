// Collects the errors a GL driver reports through debug output (GL_KHR_debug), so that a test
// fails on the first invalid call, with the driver's own message, instead of on a later
// symptom. Debug output works without a debug context on Mesa.
#pragma once

#include <string>
#include <vector>

namespace TestUtil
{
class GLDebugCapture
{
public:
    // Enables synchronous debug output with this capture as the callback.
    GLDebugCapture();
    // Removes the callback and disables debug output again.
    ~GLDebugCapture();
    GLDebugCapture(const GLDebugCapture&) = delete;
    GLDebugCapture& operator=(const GLDebugCapture&) = delete;

    // The messages of type GL_DEBUG_TYPE_ERROR since construction or the last Clear.
    const std::vector<std::string>& Errors() const { return m_errors; }
    // All errors joined one per line, for a test's failure message.
    std::string Text() const;
    void Clear() { m_errors.clear(); }

private:
    std::vector<std::string> m_errors;
};
} // namespace TestUtil
