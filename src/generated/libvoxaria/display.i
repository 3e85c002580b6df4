// VR and display: the VR selector, the virtual display with its cursor record, and the screen
// saver (the selector and the screen saver keep the Core* they are made with).

%{
#include "screensaver/screensaver.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"
%}

class Core;

class VRSelector
{
public:
    VRSelector(Core* core);
    virtual ~VRSelector();
};

class VirtualDisplay
{
public:
    VirtualDisplay();
    virtual ~VirtualDisplay();
};

struct MenuViewIntersection
{
    float distance;
    glm::vec2 normalizedPosition;
    int view;
    int id;
};

class ScreenSaver
{
public:
    ScreenSaver(Core* core);
    ~ScreenSaver();
};
