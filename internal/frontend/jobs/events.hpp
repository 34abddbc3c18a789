#pragma once

// The event records of the screens' streamed jobs: a line, or the final
// event with the back-end call's result (stream.hpp).

#include "internal/frontend/jobs/stream.hpp"
#include "internal/installer/images/acquire.hpp"
#include "internal/installer/images/eager.hpp"
#include "internal/installer/images/pull.hpp"
#include "internal/installer/images/tuned_install.hpp"
#include "internal/installer/modelstore/model_download.hpp"

namespace varnex::frontend {

/// The runtime image acquisition (a pull, or a tuned-image install).
using pullEvent = streamEvent<installer::AcquireResult>;
/// The image manager's pull of one exact tag.
using imgPullEvent = streamEvent<installer::PullResult>;
/// The eager image build.
using eagerEvent = streamEvent<installer::EagerBuildResult>;
/// A model download (the wizard's and the model screens').
using downloadEvent = streamEvent<installer::DownloadResult>;
/// The tuned-image update's install of the newest tuned image.
using tunedUpdateEvent = streamEvent<installer::R2InstallResult>;

}  // namespace varnex::frontend
