// Digest and signature checks of a release build.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/sha256.h"
#include "update/releases.h"

namespace ozo {

// Accepts `bytes` only when their SHA-256 matches the entry's `sha256` and the
// entry's `sig` is a valid Ed25519 signature of the whole file under
// `pubkey_hex` (64 hex characters). An empty or malformed key rejects every
// build; there is no way to skip either check.
Result<void> verify_release(std::string_view bytes, const ReleaseEntry& entry, std::string_view pubkey_hex);

}  // namespace ozo
