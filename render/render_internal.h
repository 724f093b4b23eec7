// The renderer's internals (state record, resamplers, tables, numerics).
#pragma once

#include "render/render.h"
