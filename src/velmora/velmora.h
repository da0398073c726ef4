#pragma once
// The public surface of the velmora engine.
#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/devices.h"
#include "velmora/exceptions.h"
#include "velmora/results.h"
#include "velmora/tools.h"
#include "velmora/toolsdl.h"
#include "velmora/version.h"
