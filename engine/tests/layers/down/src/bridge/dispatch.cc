// Every include points down or stays in the layer.
#include "bridge/dispatch.h"
#include "protocol/record.h"
#include "session/step.h"
#include "unknown/outside.h"
