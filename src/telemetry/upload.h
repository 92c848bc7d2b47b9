// Sends the session to the backend: its id, the snapshot, and of each log
// only the bytes added since the last accepted upload.
#pragma once

#include <memory>

#include "core/error.h"
#include "telemetry/telemetry.h"

namespace ozo {

// One upload. Offsets move on only after a 2xx answer, so a failed upload
// loses nothing. Fails without any request when no player has signed in.
Result<void> upload_telemetry(TelemetryState& state);

// Body of "ozo-telemetry-uploader": after the first delay, flush the samples
// and upload once per period, until the state is gone. Results are dropped.
void telemetry_upload_loop(std::weak_ptr<TelemetryState> state);

}  // namespace ozo
