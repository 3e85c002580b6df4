// InteractiveObject: a thing in the scene that controllers and the mouse can grab or point at
// (a display's handle, a measuring point, ...). The annotation subsystem gives its kinds their
// behaviour; so far an object is only something the object scene holds and its owner shares.
#pragma once

class InteractiveObject
{
public:
    virtual ~InteractiveObject() = default;
};
