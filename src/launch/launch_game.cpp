/*
 * Carries the Play flow from a finished verification to a running game. With damaged files in the
 * report it removes them, shows a repair text and stops, so the game starts only on a later call
 * with an empty report. Otherwise it fills the profile folder from the pack, lets the plan for the
 * manifest's loader start the game, and hands the process to the App, a window watcher and a log
 * follower. Each outcome is left in play_phase, as Error or Playing.
 */
#include "launch/launch_game.h"

#include <cerrno>
#include <iostream>
#include <system_error>

#include "backend/instance_choice.h"
#include "core/files.h"
#include "core/thread.h"
#include "launch/game_dir.h"
#include "launch/launch_messages.h"
#include "platform/file.h"
#include "startup/data_dir.h"
#include "sync/digest.h"
#include "sync/pool.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

// data/instances/<id>, or nothing for an id that is not one plain component.
std::optional<fs::path> instance_folder(const fs::path& data_root, std::string_view id) {
  // The id becomes part of paths that are later deleted, so separators, drive colons and dot names
  // are refused. The explicit length 4 keeps the NUL byte in the set; without it the view would
  // stop after the colon.
  if (id.empty() || id == "." || id == ".." ||
      id.find_first_of(std::string_view("\\/:\0", 4)) != std::string_view::npos)
    return std::nullopt;
  return data_root / "instances" / std::string(id);
}

// The id tells whether two paths are hard links to one file, which saves comparing their bytes.
// `size` is written only when an id is returned.
std::optional<FileId> regular_file_id(const fs::path& p, std::uint64_t* size = nullptr) {
  auto st = file_status(p, false);
  if (!st || !st->regular()) return std::nullopt;
  if (size) *size = st->size;
  return st->id;
}

// The errno of removing `p` (a link itself, never its target), 0 on success
// or when nothing was there. A read-only file goes too, without touching the
// mode its other links share; a folder in a file's place goes only when empty.
int remove_path(const fs::path& p) {
  int e = remove_file(p);
  // A folder in a file's place goes only when empty.
  if (e == EISDIR) e = remove_directory(p);
  return e == ENOENT ? 0 : e;
}

// "a.jar" in process 4242 becomes "a.jar.corrupt-4242". A name that is empty or not valid UTF-8 is
// replaced by "file" before the suffix is added.
std::string quarantine_name(const fs::path& f) {
  std::string name = path_utf8(f.filename());
  if (name.empty() || !is_valid_utf8(name)) name = "file";
  return name + ".corrupt-" + std::to_string(current_process_id());
}

// A copy in another instance already judged to be damaged. These are collected before the first
// removal and dealt with last.
struct CrossTarget {
  std::string instance;
  fs::path file;
};

}  // namespace

// Each damaged file is handled by itself: find its pack file and pool entry, choose the matching
// copies elsewhere, then remove pack file, pool entry and copies. A failure is added to the
// tally's errors and the work goes on with the next step.
RepairTally repair_damaged_files(const std::vector<BadFile>& bad, const fs::path& data_root,
                                 std::string_view instance_id, const std::vector<std::string>& other_instances) {
  RepairTally t;
  const auto own = instance_folder(data_root, instance_id);
  // Without a usable instance id each file adds an error, but its pool entry and the copies in
  // other instances are still examined.
  const std::optional<fs::path> pack_dir = own ? std::optional(*own / "pack") : std::nullopt;

  for (const auto& b : bad) {
    std::optional<fs::path> pack_file;
    if (pack_dir) {
      auto joined = safe_manifest_join(*pack_dir, b.path);
      if (joined)
        pack_file = std::move(*joined);
      else
        t.errors.push_back(b.path + ": " + joined.error().text());
    } else {
      t.errors.push_back(b.path + ": " + invalid_instance_id_text(instance_id));
    }

    // `expected` may carry more text after the digest, separated by a space. With no space, find
    // returns npos and substr takes the whole string.
    const std::string key = b.expected.substr(0, b.expected.find(' '));
    std::optional<fs::path> pool_file;
    PoolEntryCheck pool_check;
    if (!key.empty() && is_sha256_hex(key)) {
      pool_file = pool_entry_path(data_root, key);
      pool_check = verify_pool_entry(data_root, key);
    }

    // Decide what the other instances hold before anything is removed: the
    // damaged pack file and pool entry are what their copies are compared to.
    const auto pack_id = pack_file ? regular_file_id(*pack_file) : std::nullopt;
    // A pool entry that still matches its digest is kept even though the pack file is damaged. A
    // key that is not a SHA-256 leaves pool_file empty, and the pool is not touched.
    const bool pool_bad = pool_file && pool_check.state != PoolEntryCheck::State::Matches;
    const auto pool_id = pool_bad ? regular_file_id(*pool_file) : std::nullopt;
    std::optional<std::string> bad_digest;
    bool bad_digest_known = false;
    // Digest of the damaged content, worked out at most once per file and only when a copy is not
    // already known by its id. bad_digest_known is separate from the value so that "no digest" is
    // remembered too. It may hash the pack file, so it has to run before that file is removed.
    auto damaged_digest = [&]() -> const std::optional<std::string>& {
      if (!bad_digest_known) {
        bad_digest_known = true;
        if (is_sha256_hex(b.actual)) {
          bad_digest = b.actual;
        } else if (pack_id) {
          if (auto d = file_sha256_hex(*pack_file)) bad_digest = *d;
        }
        // If the content has the expected digest after all, copies with the same bytes are good,
        // so no digest is offered to compare them with.
        if (bad_digest && sha256_equal(*bad_digest, key)) bad_digest.reset();
      }
      return bad_digest;
    };
    std::vector<CrossTarget> cross;
    for (const auto& o : other_instances) {
      auto other = instance_folder(data_root, o);
      if (!other) continue;
      auto f = safe_manifest_join(*other / "pack", b.path);
      if (!f) continue;
      auto id = regular_file_id(*f);
      if (!id) continue;  // absent, or not a plain file: nothing of ours
      // An equal id means a hard link to the damaged file and needs no hashing. An independent
      // copy is taken only when its own digest equals the damaged one, so another version of the
      // same path in a different pack stays.
      bool same = (pack_id && *id == *pack_id) || (pool_id && *id == *pool_id);
      if (!same && damaged_digest()) {
        auto d = file_sha256_hex(*f);
        same = d && sha256_equal(*d, *damaged_digest());
      }
      if (same) cross.push_back({o, std::move(*f)});
    }

    if (pack_file) {
      // remove_path returns 0 for a missing file, so a pack file that was already absent is
      // counted in pack_deleted as well.
      int e = remove_path(*pack_file);
      if (e == 0 || e == ENOENT)
        ++t.pack_deleted;
      else
        t.errors.push_back(b.path + ": " + errno_text(e));
    }

    if (pool_bad) {
      int e = remove_path(*pool_file);
      // Zero also covers an entry that was not there. The condition leaves it out of the count
      // when the check had already failed with no_such_file_or_directory.
      if (e == 0) {
        // A missing file counts as removed as well.
        if (pool_check.state != PoolEntryCheck::State::Unreadable ||
            pool_check.error != std::errc::no_such_file_or_directory)
          ++t.pool_deleted;
      } else if (e != ENOENT) {
        t.errors.push_back("pool " + path_utf8(*pool_file) + ": " + errno_text(e));
      }
    }

    for (const auto& c : cross) {
      std::uint64_t size = 0;
      // Looked up again because the removals above have run since the copy was chosen. The size is
      // read now, as it can't be read after the removal.
      if (!regular_file_id(c.file, &size)) continue;
      int e = remove_file(c.file);
      if (e == 0) {
        ++t.cross_deleted;
        std::cerr << "cross-repair: removed " << size << " bytes from " << c.instance << "\n";
      } else if (e == ENOENT) {
      } else if (e == EACCES || e == EPERM || e == EBUSY || e == ETXTBSY) {
        // A file that can't be deleted may still allow a rename. Moving it aside within its own
        // folder frees the expected path; if that fails too, the error keeps both causes.
        fs::path moved = c.file.parent_path() / quarantine_name(c.file);
        if (int re = rename_replace(c.file, moved); re == 0) {
          ++t.cross_quarantined;
          std::cerr << "cross-repair: quarantined locked file in " << c.instance << " -> " << path_utf8(moved) << "\n";
        } else {
          t.errors.push_back("cross[" + c.instance + "] " + b.path + ": lock+rename failed: " + errno_text(e) + "; " +
                             errno_text(re));
        }
      } else {
        t.errors.push_back("cross[" + c.instance + "] " + b.path + ": " + errno_text(e));
      }
    }
  }

  std::cerr << "verify: bad=" << bad.size() << " pack_deleted=" << t.pack_deleted << " pool_deleted=" << t.pool_deleted
            << " cross_deleted=" << t.cross_deleted << " cross_quarantined=" << t.cross_quarantined
            << " delete_errs=" << t.errors.size() << "\n";
  return t;
}

// Lists at most five damaged files but every removal error. With 7 damaged files the tail reports
// 2 more.
std::string repair_report_text(const std::vector<BadFile>& bad, const RepairTally& tally) {
  std::string list;
  for (std::size_t i = 0; i < bad.size() && i < 5; ++i) {
    if (i > 0) list += "\n  ";
    list += bad[i].path + "\n      expected=" + bad[i].expected + "\n      got=" + bad[i].actual;
  }
  std::string tail;
  if (bad.size() > 5) tail = "\n  …и ещё " + std::to_string(bad.size() - 5) + " поломанных файлов";
  std::string head;
  // One removal error is enough to replace the "removed, press Play" text with the request to
  // close the game and try again.
  if (!tally.errors.empty()) {
    head = "Не удалось удалить часть файлов (" + std::to_string(tally.errors.size()) +
           "). Закройте Minecraft / антивирус и попробуйте снова:\n  ";
    for (std::size_t i = 0; i < tally.errors.size(); ++i) {
      if (i > 0) head += "\n  ";
      head += tally.errors[i];
    }
  } else {
    head = "Битые файлы (" + std::to_string(bad.size()) + ") удалены — нажмите Играть, лаунчер перекачает их.";
  }
  return "Целостность пака нарушена (sha mismatch). " + head + "\n\n  " + list + tail;
}

namespace {

// "mods" is not listed because it is synchronised by a separate call with a different last
// argument.
constexpr const char* kCopiedFolders[] = {"config",        "defaultconfigs", "kubejs",
                                          "scripts",       "resourcepacks",  "shaderpacks",
                                          "openloader",    "patchouli_books", "global_packs"};
constexpr const char* kSingleFiles[] = {"options.txt", "servers.dat", "optionsof.txt", "optionsshaders.txt"};

bool lexists(const fs::path& p) { return file_status(p, false).has_value(); }

// Steps that prepare the folder and start the game; the error's full text
// is what the player sees.
Result<GameProcess> prepare_and_start(const LaunchEnv& env, const fs::path& inst_dir, const LaunchContext& ctx,
                                      const std::string& server_name, const std::string& server_addr) {
  const fs::path pack_dir = inst_dir / "pack";
  const fs::path game_dir = inst_dir / "profile";
  const fs::path assets_dir = pack_dir / "assets";

  // A missing pack or a profile folder that can't be created ends the launch. The synchronising
  // steps after this only warn, so the game may start with a folder not fully updated.
  if (!file_status(pack_dir)) return fail("pack dir missing: " + path_utf8(pack_dir));
  if (int e = make_directories(game_dir)) return fail(Error(errno_text(e)).context("create game dir " + path_utf8(game_dir)));

  if (auto r = sync_pack_folder(pack_dir, game_dir, "mods", true); !r)
    std::cerr << "warn: sync mods/ failed: " << r.error().chain().front() << "\n";
  for (const char* folder : kCopiedFolders) {
    if (auto r = sync_pack_folder(pack_dir, game_dir, folder, false); !r)
      std::cerr << "warn: sync " << folder << "/ failed: " << r.error().chain().front() << "\n";
  }

  // The player's own settings files are never replaced.
  for (const char* name : kSingleFiles) {
    const fs::path from = pack_dir / name;
    const fs::path to = game_dir / name;
    if (!file_status(from) || lexists(to)) continue;
    (void)make_directories(to.parent_path());
    // A hard link needs no second copy of the data but can fail, for example across file systems;
    // then the file is copied. The copy's result is ignored, so a missing settings file does not
    // stop the launch.
    if (hard_link(from, to) == 0) continue;
    (void)copy_file_new(from, to);
  }

  // Runs after the loop above so that a servers.dat from the pack or the player wins; one is
  // written only when neither exists. With no server name the address serves as the name.
  if (!server_addr.empty() && !lexists(game_dir / "servers.dat")) {
    if (auto r = write_servers_dat(game_dir / "servers.dat", server_name.empty() ? server_addr : server_name,
                                   server_addr);
        !r)
      std::cerr << "warn: write servers.dat failed: " << r.error().text() << "\n";
  }

  // Types other than the four named ones, including an empty type, go to the vanilla plan. Each
  // plan is tested first because calling an empty std::function throws.
  const std::string& type = ctx.manifest.loader.type;
  if (type == "forge" || type == "neoforge") {
    if (!env.plans.forge) return fail("no launch plan for " + type);
    return env.plans.forge(pack_dir, game_dir, assets_dir, ctx);
  }
  if (type == "fabric" || type == "quilt") {
    if (!env.plans.fabric) return fail("no launch plan for " + type);
    return env.plans.fabric(pack_dir, game_dir, assets_dir, ctx, type);
  }
  if (!env.plans.vanilla) return fail("no launch plan for " + type);
  return env.plans.vanilla(pack_dir, game_dir, assets_dir, ctx);
}

}  // namespace

LaunchEnv default_launch_env() { return LaunchEnv{data_dir(), default_launch_plans(), FollowTiming{}}; }

void launch_game(LaunchAppState app, VerifyReport report) { launch_game(app, std::move(report), default_launch_env()); }

void launch_game(LaunchAppState app, VerifyReport report, const LaunchEnv& env) {
  // Moving from an optional leaves it engaged, so the reset is needed to mark the manifest as
  // used. It is consumed on every path, including the repair and the failures below.
  std::optional<Manifest> manifest = std::move(app.pending_manifest);
  app.pending_manifest.reset();
  if (!manifest) {
    app.play_phase = PlayPhase::Error{report_launch_failure(env.data_dir, "internal: lost pending manifest")};
    return;
  }

  if (!report.empty()) {
    // If neither source gives an id, it stays empty. instance_folder refuses an empty id, so the
    // repair then reports that for each file and works only on the pool and the configured
    // instances.
    std::string id;
    if (app.play_instance_id)
      id = *app.play_instance_id;
    else if (auto r = resolve_instance_id(app.instance_list, app.selected_instance_id))
      id = *r;
    std::vector<std::string> others;
    for (const auto& [key, settings] : app.config.instances)
      if (key != id) others.push_back(key);
    RepairTally tally = repair_damaged_files(report.bad_files, env.data_dir, id, others);
    app.play_phase = PlayPhase::Error{repair_report_text(report.bad_files, tally)};
    return;
  }

  app.play_phase = PlayPhase::Launching{};
  if (!app.session) {
    app.play_phase = PlayPhase::Error{"Сессия пропала"};
    return;
  }
  auto id = resolve_instance_id(app.instance_list, app.selected_instance_id);
  if (!id) {
    app.play_phase = PlayPhase::Error{"Нет выбранной версии"};
    return;
  }
  std::string server_name, server_addr;
  for (const auto& inst : app.instance_list) {
    if (inst.id != *id) continue;
    server_addr = inst.server_addr;
    server_name = inst.name.empty() ? inst.id : inst.name;
    break;
  }
  // The context holds its own copies of config and session and takes over the manifest, so
  // `manifest` must not be read after this.
  const LaunchContext ctx{app.config, *id, *app.session, std::move(*manifest)};

  const auto inst_dir = instance_folder(env.data_dir, *id);
  Result<GameProcess> started = inst_dir ? prepare_and_start(env, *inst_dir, ctx, server_name, server_addr)
                                         : fail(invalid_instance_id_text(*id));
  if (!started) {
    std::string text = started.error().text();
    // Errors containing either phrase are shown as the Java message with the configured path; the
    // others go through report_launch_failure.
    if (text.find("No such file") != std::string::npos || text.find("not found") != std::string::npos)
      text = "Java не найдена (" + app.config.java_path + "). Проверь путь в Настройках.";
    else
      text = report_launch_failure(env.data_dir, text);
    app.play_phase = PlayPhase::Error{std::move(text)};
    return;
  }

  // emplace destroys a GameProcess left from an earlier launch, which closes its handle without
  // waiting for that game.
  GameProcess& game = app.game_process.emplace(std::move(*started));
  const std::uint32_t pid = game.pid();
  app.play_phase = PlayPhase::Playing{pid};
  app.status_text = "Запущено (pid " + std::to_string(pid) + ")";

  // The watcher gets its own handle because the App keeps the first one and may replace it. If
  // duplicating fails, the handle stays empty and the watcher opens the process by its PID. The
  // shared_ptr lets the lambda, which is not mutable, move the handle out.
  auto watch = std::make_shared<ProcessHandle>();
  if (auto copy = game.handle().duplicate()) *watch = std::move(*copy);
  (void)spawn_named("ozo-mc-watcher-" + std::to_string(pid), [window = app.window, repaint = app.gui_context, pid, watch] {
    game_exit_watcher(window, repaint, pid, std::move(*watch));
  });

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = channel<std::string>();
  (void)spawn_named("", [path = instance_game_log_path(*inst_dir), tx = std::move(tx), stop,
                         timing = env.follow_timing]() mutable {
    follow_file_lines(std::move(path), std::move(tx), std::move(stop), timing);
  });
  // Replacing the old receiver is also what ends a follower left from an earlier launch: its next
  // check finds the receiver gone.
  app.game_log_slot = std::move(rx);
  app.log_follower_stop = std::move(stop);
  app.game_log.clear();
  app.game_ready_seen = false;
}

}  // namespace ozo
