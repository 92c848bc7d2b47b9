/*
 * Checks the release feed, fetches a build that is newer or belongs to a newly chosen channel, and
 * stages it for the next start. A background thread repeats the check, waiting the normal interval
 * after a success and a growing delay after a failure. Each check loads the configuration afresh,
 * so a new channel takes effect on the next pass. The build is written before staged.txt names it,
 * and last_channel is saved only after that, so a failed download leaves the channel change
 * pending.
 */
#include "update/updater.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/files.h"
#include "core/http.h"
#include "core/thread.h"
#include "core/web_url.h"
#include "backend/stored_config.h"
#include "startup/config.h"
#include "update/diagnostics.h"
#include "update/download.h"
#include "update/install_dir.h"
#include "update/releases.h"
#include "update/verify.h"
#include "update/version.h"
#include "update/text.h"

namespace ozo {

namespace {

std::string updater_user_agent() { return "ozo-launcher-updater/" + std::string(deployment::kLauncherVersion); }

}  // namespace

// Success covers both a staged build and nothing to do (a 404, no newer version, a quarantined
// one); the UpdateStaged message tells them apart.
Result<void> check_for_update(std::string_view base_url, const Sender<UpdateStatus>& tx,
                              const UpdateCheckOptions& options) {
  std::filesystem::path exe;
  // A path given in the options replaces the lookup; it also supplies the old bytes that a delta
  // patch is applied to.
  if (options.current_exe) {
    exe = *options.current_exe;
  } else {
    auto found = current_exe_path();
    if (!found) return fail(std::move(found.error()).context("locate current exe"));
    exe = *found;
  }
  auto bin = install_bin_dir(exe);
  if (!bin) return fail(std::move(bin.error()).context("locate install bin dir"));

  // The feed URL and release_url both add their own slash, so trailing ones are dropped here.
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();

  http::ClientOptions client_options;
  client_options.connect_timeout = std::chrono::seconds(10);
  client_options.request_timeout = std::chrono::seconds(180);
  client_options.user_agent = updater_user_agent();
  auto client = http::Client::create(client_options);
  if (!client) return fail(std::move(client.error()));

  const Config config = load_config();
  std::string channel(trim_blanks(config.channel));
  if (channel.empty()) channel = "stable";
  // A channel that was never recorded counts as changed. After a change the version comparison is
  // skipped, so moving from a channel at 2.1 to one at 2.0 stages the older 2.0.
  const bool channel_changed = !config.last_channel || *config.last_channel != channel;

  (void)write_file_atomic(*bin / "channel.txt", channel);

  // The channel is free text from the configuration; encoding keeps a character such as & from
  // starting another parameter.
  std::string url = base + "/api/launcher/releases?channel=" + percent_encode(channel);
  http::Request req;
  req.url = url;
  auto resp = client->send(req);
  if (!resp) return fail(std::move(resp.error().error).context("GET " + url));
  // A 404 counts as no update rather than a failure, so the loop keeps its normal interval instead
  // of backing off.
  if (resp->status() == 404) {
    (void)resp->discard();
    return {};
  }
  if (!resp->success()) return fail("HTTP " + std::to_string(resp->status()) + " on releases");
  auto body = resp->text();
  if (!body) return fail(std::move(body.error().error).context("parse releases json"));
  auto releases = parse_releases(*body);
  if (!releases) return fail(std::move(releases.error()).context("parse releases json"));

  const std::string latest(trim_blanks(releases->latest));
  if (!channel_changed && compare_versions(latest, deployment::kLauncherVersion) != std::strong_ordering::greater)
    return {};
  // From here on the version names a folder and fills staged.txt.
  if (!is_valid_version_text(latest)) return fail("releases.latest is not a usable version: \"" + latest + "\"");

  const std::filesystem::path target = core_exe_path(*bin, latest);
  std::error_code ec;
  // Both signs are needed: a staged.txt without its build, or a build whose staging never
  // finished, does not count as staged and goes on to the steps below.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)) &&
      staged_matches(latest, read_trimmed_file(*bin, "staged.txt").value_or(""))) {
    tx.send(UpdateStaged{latest});
    return {};
  }
  if (is_quarantined(*bin, latest)) return {};

  // The entry's version is compared exactly, whereas latest has been trimmed.
  auto entry = std::find_if(releases->versions.begin(), releases->versions.end(),
                            [&](const ReleaseEntry& e) { return e.version == latest; });
  if (entry == releases->versions.end()) return fail("releases.latest=" + latest + " отсутствует в versions[]");

  tx.send(UpdateText{"Скачивание обновления " + latest + "…"});
  FetchContext ctx{base, exe, std::string(deployment::kLauncherVersion), options.pubkey_hex, options.clock};
  auto bytes = fetch_release(*client, ctx, *entry, tx);
  if (!bytes) return fail(std::move(bytes.error()).context("stage " + latest));

  if (auto w = write_core_exe(target, *bytes); !w) return fail(std::move(w.error()).context("write " + path_utf8(target)));
  const std::filesystem::path side = target.parent_path() / std::string(kCoreShaName);
  // A digest file that cannot be written is only logged and staging goes on, unlike a failure to
  // write the build or staged.txt.
  if (auto w = write_file_atomic(side, sha256_hex(*bytes)); !w)
    updater_log("не записать sha-сайдкар " + path_utf8(side) + ": " + w.error().text());
  if (auto w = write_staged(*bin, latest); !w) return fail(std::move(w.error()).context("write staged.txt"));

  // Through the shared lock, so a save by the App in between is kept.
  if (load_config().last_channel != channel) {
    (void)update_config([&](Config& c) { c.last_channel = channel; });
  }
  updater_log("staged " + latest + " (channel=" + channel + ") → " + path_utf8(target));
  tx.send(UpdateStaged{latest});
  return {};
}

// Waits run 30, 60, 120 and so on up to 1920 seconds, then stay at 3600, since the next doubling
// would give 3840.
std::chrono::seconds next_update_backoff(std::optional<std::chrono::seconds> previous) {
  if (!previous) return std::chrono::seconds(30);
  return std::min(*previous * 2, std::chrono::seconds(3600));
}

namespace detail {

// A failed check never leaves the loop; it is logged and lengthens the wait. The checks argument
// bounds the number of passes, and a stop request is looked at before each one.
void run_update_loop(const Clock& clock, std::chrono::seconds interval, const std::function<Result<void>()>& check,
                     std::size_t checks) {
  clock.sleep_for(kUpdateFirstDelay);
  std::optional<std::chrono::seconds> backoff;
  for (std::size_t i = 0; i < checks && !stop_requested(); ++i) {
    auto r = check();
    if (r) {
      // Forgetting the last wait makes the next failure start again at 30 seconds.
      backoff.reset();
      clock.sleep_for(interval);
    } else {
      updater_log(r.error().text());
      backoff = next_update_backoff(backoff);
      clock.sleep_for(*backoff);
    }
  }
}

}  // namespace detail

void background_update_loop(std::string base_url, Sender<UpdateStatus> tx, std::chrono::seconds interval) {
  UpdateCheckOptions options;
  for (;;) {
    detail::run_update_loop(
        *options.clock, interval, [&] { return check_for_update(base_url, tx, options); },
        std::numeric_limits<std::size_t>::max());
  }
}

bool start_background_updater(std::string base_url, Sender<UpdateStatus> tx, std::chrono::seconds interval) {
  // The closure owns its captures, so the thread does not refer to this call's arguments after it
  // returns. The body moves them on into the loop, which needs mutable and makes the closure good
  // for one run.
  return spawn_named("ozo-bg-updater", [base = std::move(base_url), tx = std::move(tx), interval]() mutable {
    background_update_loop(std::move(base), std::move(tx), interval);
  });
}

}  // namespace ozo
