#pragma once
#include "protocol/record.h"
