#include "demo_platform.h"

#include <openssl/rand.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/files.h"
#include "launch/launch_fixtures.h"
#include "ozo/deployment.h"
#include "support/fake_backend.h"
#include "support/runtime_fixtures.h"
#include "support/skin_service.h"
#include "support/sync_fixtures.h"

namespace ozo::devplatform {

namespace fs = std::filesystem;
using test::Answer;
using test::Match;
using test::RecordedRequest;
using json = nlohmann::ordered_json;

std::vector<DemoProject> demo_projects() {
  const std::string vanilla_main = "net.minecraft.client.main.Main";
  const std::string boot = "cpw.mods.bootstraplauncher.BootstrapLauncher";
  return {
      {"swamp-survival", "Болото: Выживание", "Ванильное выживание на болотах.", "vanilla", "vanilla", "", "1.20.1", 17,
       vanilla_main, "", ""},
      {"classic-creative", "Классика: Творчество", "Творческий режим без модов.", "vanilla", "vanilla", "", "1.20.1", 17,
       vanilla_main, "", ""},
      {"fabric-tech", "Fabric: Техника", "Техническая сборка на Fabric.", "fabric", "fabric", "0.16.9", "1.20.1", 17,
       "net.fabricmc.loader.impl.launch.knot.KnotClient", "", ""},
      {"quilt-light", "Quilt: Лёгкая", "Лёгкая сборка на Quilt.", "quilt", "quilt", "0.26.4", "1.20.1", 17,
       "org.quiltmc.loader.impl.launch.knot.KnotClient", "", ""},
      {"forge-adventure", "Forge: Приключения", "Приключенческая сборка на Forge.", "forge", "forge", "47.3.0",
       "1.20.1", 17, boot, "", ""},
      {"neoforge-magic", "NeoForge: Магия", "Магическая сборка на NeoForge.", "neoforge", "neoforge", "21.1.77",
       "1.21.1", 21, boot, "", ""},
  };
}

namespace {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random bytes");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Every file of a generated pack folder, paths relative with "/".
std::vector<test::PackFileSpec> pack_files(const fs::path& root) {
  std::vector<test::PackFileSpec> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    auto data = read_file(entry.path());
    if (!data) throw std::runtime_error(data.error().text());
    files.push_back({fs::relative(entry.path(), root).generic_string(), std::move(*data)});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

std::string manifest_for(const DemoProject& p, const std::vector<test::PackFileSpec>& files) {
  json m;
  m["version"] = "1";
  m["mc_version"] = p.mc_version;
  m["loader"] = {{"type", p.loader_type}, {"version", p.loader_version}, {"java_major", p.java_major}};
  json list = json::array();
  for (const auto& f : files) list.push_back({{"path", f.path}, {"sha256", test::sha256_of(f.data)}, {"size", f.data.size()}});
  m["files"] = std::move(list);
  m["main_class"] = p.main_class;
  return m.dump();
}

json instance_json(const DemoProject& p, int order) {
  json j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["description"] = p.description;
  j["mc_version"] = p.mc_version;
  j["loader"] = {{"type", p.loader_type}, {"version", p.loader_version}};
  j["server_addr"] = std::string(deployment::kGameServer);
  j["default_min_ram_gb"] = 2;
  j["default_max_ram_gb"] = 4;
  j["order"] = order;
  j["official"] = order < 2;
  if (!p.play_state.empty()) j["play_state"] = p.play_state;
  if (!p.play_message.empty()) j["play_message"] = p.play_message;
  return j;
}

Answer json_answer(int status, const json& body) { return Answer::json(status, body.dump()); }
Answer error_answer(int status, const std::string& text) { return json_answer(status, json{{"error", text}}); }

}  // namespace

struct DemoPlatform::State {
  struct Account {
    std::string password;
    std::string email;
    std::string uuid;
  };
  std::mutex mu;
  std::map<std::string, Account> accounts;
  std::map<std::string, std::string> tokens;  // token -> user name
  // Each user's skin, served by both servers.
  std::shared_ptr<test::SkinService> skins;

  std::optional<std::string> user_of(const RecordedRequest& r) {
    auto auth = r.header("Authorization");
    if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
    std::lock_guard lock(mu);
    auto it = tokens.find(auth->substr(7));
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }

  Answer session_for(const std::string& user) {
    std::lock_guard lock(mu);
    const std::string token = random_hex(24);
    tokens[token] = user;
    return reply_for(user, token);
  }

  // Caller holds mu.
  Answer reply_for(const std::string& user, const std::string& token) {
    return json_answer(200, json{{"token", token},
                                 {"uuid", accounts[user].uuid},
                                 {"minecraft_username", user},
                                 {"display_username", user}});
  }
};

struct DemoPlatform::Server {
  std::unique_ptr<test::FakeBackend> backend;
  std::vector<std::unique_ptr<test::PackServer>> packs;
};

namespace {

void add_account_routes(test::FakeBackend& be, const std::shared_ptr<DemoPlatform::State>& st);

}  // namespace

DemoPlatform::DemoPlatform(const DemoOptions& options) : projects_(demo_projects()), state_(std::make_shared<State>()) {
  state_->skins = std::make_shared<test::SkinService>([st = std::weak_ptr<State>(state_)](const RecordedRequest& r)
                                                         -> std::optional<test::SkinUser> {
    auto state = st.lock();
    if (!state) return std::nullopt;
    auto user = state->user_of(r);
    if (!user) return std::nullopt;
    std::lock_guard lock(state->mu);
    return test::SkinUser{*user, state->accounts[*user].uuid};
  });
  state_->accounts[options.account.username] =
      State::Account{options.account.password, "demo@example.invalid", test::sha256_of(options.account.username).substr(0, 32)};

  // Packs: the fixture game per loader family, plus a config file of its own.
  std::error_code ec;
  fs::remove_all(options.dir / "packs", ec);
  std::map<std::string, std::pair<std::vector<test::PackFileSpec>, std::string>> packs;
  for (const auto& p : projects_) {
    const fs::path dir = options.dir / "packs" / p.id;
    test::build_pack_fixture(p.family, dir);
    if (!fs::exists(dir / "client.jar")) throw std::runtime_error("pack fixtures missing for " + p.family);
    test::put_text(dir / "config" / "ozo-demo.txt", "project=" + p.id + "\n");
    auto files = pack_files(dir);
    std::string manifest = manifest_for(p, files);
    packs[p.id] = {std::move(files), std::move(manifest)};
  }
  const std::string runtime_zip = test::make_runtime_zip();
  {
    std::ofstream(options.dir / "runtime.zip", std::ios::binary) << runtime_zip;
  }

  json instances = json::array();
  for (std::size_t i = 0; i < projects_.size(); ++i) instances.push_back(instance_json(projects_[i], static_cast<int>(i)));
  const std::string instance_list = instances.dump();

  for (int port : {options.port, options.mirror_port}) {
    if (port < 0) continue;
    auto server = std::make_unique<Server>();
    server->backend = std::make_unique<test::FakeBackend>(test::FakeBackendOptions{.keep_alive = true, .port = port});
    test::FakeBackend& be = *server->backend;
    auto st = state_;

    be.route("GET", "/api/health", Answer::text(200, "ok"));
    be.route("GET", "/api/launcher/launcher.exe.sha256", Answer::text(200, std::string(64, '0') + "\n"));
    be.route("GET", "/api/launcher/releases",
             json_answer(200, json{{"latest", std::string(deployment::kLauncherVersion)}, {"versions", json::array()}}));
    be.route("GET", "/api/launcher/background", Answer::text(404, "no background"));
    add_account_routes(be, st);
    st->skins->add_routes(be);

    be.route("GET", "/api/launcher/instances", Answer::json(200, instance_list));
    for (const auto& p : projects_) {
      auto& [files, manifest] = packs[p.id];
      auto pack = std::make_unique<test::PackServer>(be, p.id, files);
      pack->set_manifest(manifest);
      server->packs.push_back(std::move(pack));
      json access{{"play_state", p.play_state.empty() ? "open" : p.play_state},
                  {"play_message", p.play_message},
                  {"premiere_at", ""},
                  {"bypass", false}};
      be.route("GET", "/api/launcher/instances/" + p.id + "/access", [st, body = access.dump()](const RecordedRequest& r) {
        if (!st->user_of(r)) return error_answer(401, "unauthorized");
        return Answer::json(200, body);
      });
    }
    test::route_runtime_archive(be, "linux-x64", runtime_zip);
    test::route_runtime_archive(be, "linux-x64-java17", runtime_zip);
    servers_.push_back(std::move(server));
  }
}

DemoPlatform::~DemoPlatform() = default;

std::string DemoPlatform::base_url() const { return servers_.at(0)->backend->base_url(); }

std::string DemoPlatform::mirror_url() const {
  return servers_.size() > 1 ? servers_[1]->backend->base_url() : std::string();
}

void DemoPlatform::forget_requests() {
  for (auto& s : servers_) s->backend->clear_log();
}

namespace {

std::optional<json> body_json(const RecordedRequest& r) {
  try {
    auto j = json::parse(r.body);
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string text_field(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void add_account_routes(test::FakeBackend& be, const std::shared_ptr<DemoPlatform::State>& st) {
  using State = DemoPlatform::State;
  be.route("POST", "/api/auth/login", [st](const RecordedRequest& r) {
    auto body = body_json(r);
    if (!body) return error_answer(400, "bad request");
    const std::string user = text_field(*body, "username");
    {
      std::lock_guard lock(st->mu);
      auto it = st->accounts.find(user);
      if (it == st->accounts.end() || it->second.password != text_field(*body, "password"))
        return error_answer(401, "Неверный логин или пароль");
    }
    return st->session_for(user);
  });
  be.route("POST", "/api/auth/register", [st](const RecordedRequest& r) {
    auto body = body_json(r);
    if (!body) return error_answer(400, "bad request");
    const std::string user = text_field(*body, "username");
    const std::string password = text_field(*body, "password");
    if (user.empty() || password.size() < 6) return error_answer(400, "Имя и пароль (от 6 символов) обязательны");
    {
      std::lock_guard lock(st->mu);
      if (st->accounts.count(user)) return error_answer(409, "Это имя уже занято");
      st->accounts[user] = State::Account{password, text_field(*body, "email"), test::sha256_of(user).substr(0, 32)};
    }
    return st->session_for(user);
  });
  be.route("POST", "/api/auth/validate", [st](const RecordedRequest& r) {
    auto auth = r.header("Authorization");
    auto user = st->user_of(r);
    if (!user) return error_answer(401, "session expired");
    std::lock_guard lock(st->mu);
    return st->reply_for(*user, auth->substr(7));
  });

  // Routes that only need a signed-in user and answer with fixed demo data.
  auto authed = [&be, st](std::string method, std::string path, json answer, Match match = Match::Exact) {
    be.route(std::move(method), std::move(path),
             [st, body = answer.dump()](const RecordedRequest& r) {
               if (!st->user_of(r)) return error_answer(401, "unauthorized");
               return Answer::json(200, body);
             },
             match);
  };
  authed("POST", "/api/launcher/hwid", json::object());
  authed("POST", "/api/launcher/play-session", json::object());
  authed("POST", "/api/launcher/play-heartbeat", json::object());
  authed("POST", "/api/launcher/telemetry/upload", json::object());
  authed("POST", "/api/friends/heartbeat", json::object());
  authed("POST", "/api/friends/request", json::object());
  authed("POST", "/api/friends/accept/", json::object(), Match::Prefix);
  authed("POST", "/api/friends/reject/", json::object(), Match::Prefix);
  authed("DELETE", "/api/friends/", json::object(), Match::Prefix);
  authed("GET", "/api/friends/list",
         json::array({json{{"user_id", 2},
                           {"username", "Lyagushka"},
                           {"display_username", "Лягушка"},
                           {"uuid", test::sha256_of("Lyagushka").substr(0, 32)},
                           {"status", "playing"},
                           {"instance_id", "swamp-survival"},
                           {"last_seen", 1'760'000'000},
                           {"since", 1'750'000'000}},
                      json{{"user_id", 3},
                           {"username", "Kuvshinka"},
                           {"uuid", test::sha256_of("Kuvshinka").substr(0, 32)},
                           {"status", "offline"},
                           {"last_seen", 1'759'000'000},
                           {"since", 1'740'000'000}}}));
  authed("GET", "/api/friends/incoming",
         json::array({json{{"id", 7}, {"user_id", 4}, {"username", "Kamysh"}, {"created_at", 1'760'100'000}}}));
  authed("GET", "/api/pirra/balance",
         json{{"balance", 1500},
              {"recent", json::array({json{{"id", 1},
                                           {"delta", 1500},
                                           {"balance_after", 1500},
                                           {"reason", "topup"},
                                           {"ref_text", "Демо-пополнение"},
                                           {"created_at", 1'760'000'000}}})}});
}

}  // namespace

}  // namespace ozo::devplatform
