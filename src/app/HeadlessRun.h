#pragma once

// kavren-render: the data folder, a scene and a camera rendered through
// pipelines without a window, for batch runs, sweeps and CI. The options
// come from app/HeadlessOptions, the work from render/RenderSession, the
// files beside the images from app/HeadlessReport.

namespace Kavren {

struct HeadlessOptions;

// Everything the options ask for; the exit status (HeadlessStatus).
int runHeadless(const HeadlessOptions& options);

} // namespace Kavren
