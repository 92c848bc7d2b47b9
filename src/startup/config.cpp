/*
 * Turns the settings record into config.json and back, under one process-wide lock. A load falls
 * back to the defaults when the file is of no use, hands an old token to the caller's sink, puts
 * several settings back to their built-in values, and saves the file again if any of this changed
 * it. An update is a load, the caller's change and a save with the lock held throughout, so a
 * change made by another thread in between cannot be lost.
 */
#include "startup/config.h"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/files.h"
#include "core/json.h"
#include "startup/data_dir.h"
#include "core/write_freeze.h"

namespace ozo {

namespace {

using OJ = nlohmann::ordered_json;

// Backdrops that no longer exist; a stored one falls back to the default.
constexpr std::array<std::string_view, 5> kRetiredBackgrounds = {"swamp", "night", "sunset", "forest", "lava"};

// Every load, save and update of config.json in this process holds it, so
// the App and the background updater never interleave a load and a save.
// Recursive: update_config loads and saves while holding it.
std::recursive_mutex& config_lock() {
  // A function-local static is built on first use, once even with several threads.
  static std::recursive_mutex m;
  return m;
}

// An unset value is written as null, so its key is still present in the file.
OJ optional_json(const std::optional<std::string>& s) { return s ? OJ(*s) : OJ(nullptr); }
OJ optional_json(const std::optional<std::uint32_t>& n) { return n ? OJ(*n) : OJ(nullptr); }

// The ordered JSON type keeps keys in insertion order, so the order of the assignments below is
// the order in the file. last_token has no assignment here, which is how a save drops it.
Result<std::string> serialize(const Config& c) {
  OJ pack_dir = nullptr;
  if (c.pack_install_dir) {
    std::string text = path_utf8(*c.pack_install_dir);
    // Text that is not UTF-8 cannot be written as JSON; failing here leaves the existing file
    // untouched, since the write comes after this step.
    if (!is_valid_utf8(text)) return fail("pack_install_dir is not valid Unicode");
    pack_dir = std::move(text);
  }
  OJ instances = OJ::object();
  for (const auto& [id, s] : c.instances) {
    OJ entry = OJ::object();
    entry["min_ram_gb"] = optional_json(s.min_ram_gb);
    entry["max_ram_gb"] = optional_json(s.max_ram_gb);
    instances[id] = std::move(entry);
  }
  OJ j = OJ::object();
  j["ram_gb"] = c.ram_gb;
  j["min_ram_gb"] = c.min_ram_gb;
  j["max_ram_gb"] = c.max_ram_gb;
  j["jvm_args"] = c.jvm_args;
  j["java_path"] = c.java_path;
  j["server_addr"] = c.server_addr;
  j["backend_url"] = c.backend_url;
  j["auth_url"] = c.auth_url;
  j["minecraft_jar"] = c.minecraft_jar;
  j["pack_install_dir"] = std::move(pack_dir);
  j["remember_username"] = optional_json(c.remember_username);
  j["selected_instance"] = optional_json(c.selected_instance);
  j["instances"] = std::move(instances);
  j["background_id"] = c.background_id;
  j["channel"] = c.channel;
  j["last_channel"] = optional_json(c.last_channel);
  return json::dump_pretty(j);
}

}  // namespace

// Record readers, found by the JSON reader through argument-dependent lookup.
static json::Status read_json(const json::Value& v, InstanceSettings& out) {
  return json::ObjectReader(v).field("min_ram_gb", out.min_ram_gb).field("max_ram_gb", out.max_ram_gb).finish();
}

static json::Status read_json(const json::Value& v, Config& c) {
  // The folder is stored as UTF-8 text, so it is read as a string and converted to a path
  // afterwards.
  std::optional<std::string> pack_dir;
  json::ObjectReader r(v);
  r.field("ram_gb", c.ram_gb)
      .field("min_ram_gb", c.min_ram_gb)
      .field("max_ram_gb", c.max_ram_gb)
      .field("jvm_args", c.jvm_args)
      .field("java_path", c.java_path)
      .field("server_addr", c.server_addr)
      .field("backend_url", c.backend_url)
      .field("auth_url", c.auth_url)
      .field("minecraft_jar", c.minecraft_jar)
      .field("pack_install_dir", pack_dir)
      .field("remember_username", c.remember_username)
      .field("selected_instance", c.selected_instance)
      .field("instances", c.instances)
      .field("background_id", c.background_id)
      .field("channel", c.channel)
      .field("last_channel", c.last_channel)
      .field("last_token", c.last_token);
  if (pack_dir) c.pack_install_dir = path_from_utf8(*pack_dir);
  return r.finish();
}

Config default_config() { return Config{}; }

// Missing, unreadable or malformed: the defaults.
static Config read_config_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return default_config();
  auto cfg = json::read<Config>(*text);
  return cfg ? std::move(*cfg) : default_config();
}

// The returned record never carries last_token. A caller that needs the token has to take it
// through the sink.
Config load_config_at(const std::filesystem::path& path, const TokenSink& store_token) {
  std::lock_guard lock(config_lock());
  Config cfg = read_config_file(path);
  bool changed = false;

  std::optional<std::string> token = std::exchange(cfg.last_token, std::nullopt);
  if (token && !token->empty()) {
    // The sink gets the token before the save below removes it from the file; in the other order,
    // a stop between the two steps would lose it.
    if (store_token) store_token(*token);
    changed = true;
  }

  const Config builtin = default_config();
  // The comparison has to come before the assignments below, or a differing file would never be
  // noticed. A stored java_path of "/opt/java" is loaded as "java" and the file is rewritten.
  if (cfg.jvm_args != builtin.jvm_args || cfg.java_path != builtin.java_path || cfg.server_addr != builtin.server_addr ||
      cfg.backend_url != builtin.backend_url || cfg.auth_url != builtin.auth_url)
    changed = true;
  cfg.jvm_args = builtin.jvm_args;
  cfg.java_path = builtin.java_path;
  cfg.server_addr = builtin.server_addr;
  cfg.backend_url = builtin.backend_url;
  cfg.auth_url = builtin.auth_url;

  if (cfg.pack_install_dir) {
    cfg.pack_install_dir.reset();
    changed = true;
  }

  for (std::string_view retired : kRetiredBackgrounds) {
    if (cfg.background_id == retired) {
      cfg.background_id = "smoke";
      changed = true;
      break;
    }
  }

  // The result is dropped on purpose: if the save fails, the caller still gets the corrected
  // record, and the next load makes the same corrections again.
  if (changed) (void)save_config_at(path, cfg);
  return cfg;
}

// Creates the folder, builds the whole text, then writes it; a failure at any step comes back with
// the step named in its context.
Result<void> save_config_at(const std::filesystem::path& path, const Config& config) {
  std::lock_guard lock(config_lock());
  // Not even the folder may come back while the data folder is being moved.
  if (writes_frozen_for(path)) return fail(Error(std::string(kFrozenWriteText)).context("write " + path_utf8(path)));
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Error(ec.message()).context("create config dir " + path_utf8(folder)));
  }
  auto bytes = serialize(config);
  if (!bytes) return fail(std::move(bytes.error()).context("serialize config"));
  if (auto w = write_file_atomic(path, *bytes); !w) return fail(std::move(w.error()).context("write " + path_utf8(path)));
  return {};
}

// The change runs with the lock held, so it must not wait for another thread that needs the
// config. What it sets in the fields that a load resets, such as java_path, reaches the file but
// is undone by the next load.
Result<Config> update_config_at(const std::filesystem::path& path, const TokenSink& store_token,
                                const std::function<void(Config&)>& change) {
  std::lock_guard lock(config_lock());
  Config cfg = load_config_at(path, store_token);
  change(cfg);
  if (auto saved = save_config_at(path, cfg); !saved) return fail(std::move(saved.error()));
  return cfg;
}

Result<void> save_config(const Config& config) { return save_config_at(config_path(), config); }

// Each bound falls back to the global value on its own. With globals 4 and 8, an instance that
// sets only a minimum of 10 gets (10, 10): the maximum is raised to the minimum, never the other
// way round. A minimum of 0 becomes 1.
std::pair<std::uint32_t, std::uint32_t> instance_ram(const Config& config, std::string_view instance_id) {
  const InstanceSettings* entry = nullptr;
  if (auto it = config.instances.find(std::string(instance_id)); it != config.instances.end()) entry = &it->second;
  std::uint32_t min = entry && entry->min_ram_gb ? *entry->min_ram_gb : config.min_ram_gb;
  if (min == 0) min = 1;
  std::uint32_t max = entry && entry->max_ram_gb ? *entry->max_ram_gb : config.max_ram_gb;
  if (max < min) max = min;
  return {min, max};
}

}  // namespace ozo
