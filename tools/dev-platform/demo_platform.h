// A small demo platform for trying the launcher on one machine: the backend
// routes the launcher calls, served on 127.0.0.1 from packs generated into a
// folder, with one demo account. Built from the test fixtures (fake backend,
// pack and runtime builders, the javac-built fake game).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ozo::test {
class FakeBackend;
class FriendsService;
class PackServer;
class StatusServer;
}  // namespace ozo::test

namespace ozo::devplatform {

struct DemoAccount {
  std::string username = "demo";
  std::string password = "ozo-demo";
};

struct DemoProject {
  std::string id;
  std::string name;
  std::string description;
  std::string family;  // fixture family: "vanilla", "fabric", "quilt", "forge", "neoforge"
  std::string loader_type;
  std::string loader_version;
  std::string mc_version;
  std::uint8_t java_major = 17;
  std::string main_class;
  std::string play_state;  // "" (open), "closed" or "premiere"
  std::string play_message;
};

// Two projects of each loader family.
std::vector<DemoProject> demo_projects();

struct DemoOptions {
  std::filesystem::path dir;  // generated packs; replaced on every start
  int port = 8765;            // 0: any free port (tests)
  int mirror_port = 8766;     // 0: any free port; -1: no mirror
  DemoAccount account;
  // The fake game runs until the launcher stops it (the demo), instead of
  // ending as soon as it has started (tests that wait for its end).
  bool game_runs_until_stopped = false;
  // A Windows program served as bin/java.exe of the Windows runtimes, for
  // the Windows launcher under Wine (which has no JVM); none when empty.
  std::filesystem::path windows_java;
};

class DemoPlatform {
 public:
  // Generates the packs and starts serving. Throws std::runtime_error when a
  // port cannot be bound or the fixtures are missing.
  explicit DemoPlatform(const DemoOptions& options);
  ~DemoPlatform();
  DemoPlatform(const DemoPlatform&) = delete;
  DemoPlatform& operator=(const DemoPlatform&) = delete;

  std::string base_url() const;
  std::string mirror_url() const;  // empty without a mirror
  const std::vector<DemoProject>& projects() const { return projects_; }
  // The game server address of each project (its status responder), in
  // project order.
  std::vector<std::string> status_addresses() const;
  // Drops the request logs of the servers (they grow with every request).
  void forget_requests();
  // Requests for `method` `path` on the main server and the mirror together.
  std::size_t request_count(std::string_view method, std::string_view path) const;
  // Connections each project's status responder has taken so far (the
  // launcher's server-list pings).
  std::size_t status_pings(std::size_t project) const;
  // Ends every session of `user`, as a sign-out elsewhere would: the next
  // request with one of its tokens gets 401.
  void end_sessions(const std::string& user);
  // The friends, requests and presence of every account.
  test::FriendsService& friends();
  // The pack of a project on every address (main, then mirror), for tests
  // that alter its answers; empty for an unknown id.
  std::vector<test::PackServer*> packs(std::string_view id);

  // Accounts and sessions, shared by the main server and the mirror.
  struct State;
  struct Server;

 private:
  std::vector<DemoProject> projects_;
  std::shared_ptr<State> state_;
  std::vector<std::unique_ptr<Server>> servers_;
  std::vector<std::unique_ptr<test::StatusServer>> status_servers_;
};

}  // namespace ozo::devplatform
