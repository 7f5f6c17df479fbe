// Placeholder until the camera passes exist: no camera is imported.
#include "package/package.h"

bool ImportSpeedCameras() { return false; }
