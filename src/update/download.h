// Downloading a release build (as a delta patch or in full) and proving it
// genuine before anyone writes it to disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/http.h"
#include "update/releases.h"
#include "update/update_status.h"

namespace ozo {

// "512 B", "1.5 KB", "23.4 MB" (no larger unit).
std::string format_transfer_size(std::uint64_t bytes);

// The URL of a feed address: absolute http(s) URLs stay as they are, paths
// are joined to `base` (which has no trailing "/").
std::string release_url(std::string_view base, std::string_view url_or_path);

// GETs the address into memory (at most kMaxReleaseBytes), sending a `Text`
// and a `Progress` at most every 150 ms.
Result<std::string> download_with_progress(const http::Client& client, std::string_view base,
                                           std::string_view url_or_path, const Sender<UpdateStatus>& tx,
                                           const Clock& clock = *system_clock());

struct FetchContext {
  std::string base;  // without trailing "/"
  std::filesystem::path current_exe;
  std::string launcher_version;
  std::string pubkey_hex;
  std::shared_ptr<Clock> clock = system_clock();
};
// The verified bytes of `entry`'s build: through its delta patch from
// `launcher_version` when the feed offers one and it works, else the full
// download. Either way only bytes that pass verify_release under
// `pubkey_hex` come back.
Result<std::string> fetch_release(const http::Client& client, const FetchContext& ctx, const ReleaseEntry& entry,
                                  const Sender<UpdateStatus>& tx);

}  // namespace ozo
