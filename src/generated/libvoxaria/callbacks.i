// The host's callback objects (src/generated/csharpcallback.h). CSharp_new_CSharpCallback makes
// the director, a CSharpCallback holding three host function pointers (all null at first);
// CSharp_CSharpCallback_director_connect replaces all three: the void callback, the string
// callback and the integer callback, in that order. A member whose pointer is set calls it (the
// string member with the value the host's string callback made of the text); one whose pointer
// is null does nothing. The SwigExplicitCSharpCallback exports run the base class's members
// (nothing), whatever is connected.

%{
#include "generated/csharpcallback.h"
%}

%feature("director") CSharpCallback;

// The string member hands the host its own string for the text, made only when the host's
// function is connected.
%typemap(directorin) const std::string & %{ $input = (const char *)lumetra::flatapi::HostString($1.c_str()); %}

class CSharpCallback
{
public:
    CSharpCallback();
    virtual ~CSharpCallback();
    virtual void PerformVoidCallback();
    virtual void PerformVoidCallbackStringArg(std::string const& text);
    virtual void PerformVoidCallbackIntArg(int const& value);
};
