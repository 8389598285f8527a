#pragma once

// Every process-wide registry, for the application layer that uses them all.
// Each is declared beside the type it holds; lower layers include only the
// registries of their own layer or below.

#include "gpu/GpuProgramRegistry.h"
#include "gpu/TextureRegistry.h"
#include "panels/GpuProgramWidgetRegistry.h"
#include "render/PipelineRegistry.h"
#include "scene/MaterialRegistry.h"
#include "scene/SceneRegistry.h"
