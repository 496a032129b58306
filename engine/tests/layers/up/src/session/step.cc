// A session step that reaches up into the bridge.
#include "session/step.h"
#include "bridge/dispatch.h"
