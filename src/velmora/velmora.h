#pragma once
// The public surface of the velmora engine.
#include "velmora/config.h"
#include "velmora/exceptions.h"
#include "velmora/results.h"
#include "velmora/version.h"
