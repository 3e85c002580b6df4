// AutoCounter: an automatic count of the objects in a project's volume, started once with Run
// and followed through GetProgress (0 to 1).
#pragma once

class AutoCounter
{
public:
    virtual ~AutoCounter() = default;
    virtual void Run() = 0;
    virtual float GetProgress() = 0;
};
