// CSharpCallback: an object through which the engine calls back into its host. A class that
// reports an event keeps a CSharpCallback* (not owned) and, when the event happens, calls the
// member for it when the pointer is not null, synchronously, on the thread that raises the event.
//
// The base class's members do nothing. The host's kind is the flat API's director (made by
// CSharp_new_CSharpCallback, src/generated/libvoxaria/callbacks.i): it holds one host function
// pointer per member and forwards each call to it; a member whose pointer is null does nothing.
// The host keeps the object (and the functions it points to) alive while an engine object holds
// the pointer.
#pragma once

#include <string>

class CSharpCallback
{
public:
    virtual ~CSharpCallback() = default;
    virtual void PerformVoidCallback() {}
    virtual void PerformVoidCallbackStringArg(const std::string& text) {}
    virtual void PerformVoidCallbackIntArg(const int& value) {}
};
