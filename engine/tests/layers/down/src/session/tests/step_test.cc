// Tests may include anything.
#include "bridge/dispatch.h"
