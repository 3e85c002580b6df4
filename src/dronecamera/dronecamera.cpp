#include "dronecamera/dronecamera.h"

#include "logging.h"

void DroneCamera::SetDroneEnabled(bool on)
{
    // Off is what the drone always is until its flight is built.
    if (on)
        Print(PRINT_WARNING, "The drone camera is not available in this build: it stays off");
}
