// Pack-sync benchmark: a generated pack of about 2,000 files and 1 GiB served
// from 127.0.0.1 by the fake backend (in its own process), measured against
// curl and sha256sum on the same files in the same run:
//
//   cold sync          run_sync into an empty data folder  vs  curl --parallel --parallel-max 12
//   second instance    run_sync of a second pack (pool pre-link), timed around run_sync inside
//                      its process (median of three), and the bytes it downloaded; also against
//                      the bare link() calls for the same files (median of three), and as a
//                      whole process against the cold one
//   local limit        cold sync  vs  the same files hashed, written and pooled from memory by
//                      twelve workers, no network
//   verification       verify_pack over the synced pack     vs  sha256sum in 8 parallel processes
//   peak memory        of the sync and of the verification  vs  curl and the largest sha256sum
//
// OZO_BENCH_OLDER names another build of this program whose cold sync and
// second instance are measured in the same run and printed beside these.
//
// Each figure is one line: "bench <name>: <value> <unit>; baseline <value> <unit>; ratio <value/baseline>".
// The program re-runs itself for the server (--serve), the sync (--sync) and
// the verification (--verify), so each one's peak memory is its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http.h"
#include "core/web_url.h"
#include "sync/digest.h"
#include "sync/download.h"
#include "sync/pool.h"
#include "sync/manifest.h"
#include "sync/sync_messages.h"
#include "sync/sync_run.h"
#include "sync/verify.h"
#include "update/verify.h"
#include "support/fake_backend.h"
#include "support/pack_fixtures.h"
#include "support/sync_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kInstance = "bench";
// ---- child processes ----

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // read end of its stdout, when captured
};

struct Finished {
  int status = -1;
  double seconds = 0;
  long max_rss_kb = 0;
};

Child spawn(const std::vector<std::string>& argv, bool capture_stdout, const std::string& stdin_file = "",
            bool quiet = false, int stdin_fd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipe_fds[2] = {-1, -1};
  if (capture_stdout) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&fa, pipe_fds[1]);
  } else if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (!stdin_file.empty()) posix_spawn_file_actions_addopen(&fa, 0, stdin_file.c_str(), O_RDONLY, 0);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::fprintf(stderr, "bench: cannot start %s: %s\n", args[0], std::strerror(rc));
    std::exit(2);
  }
  Child c;
  c.pid = pid;
  if (capture_stdout) {
    ::close(pipe_fds[1]);
    c.out_fd = pipe_fds[0];
  }
  return c;
}

Finished wait_for(const Child& c, SteadyClock::time_point started) {
  Finished f;
  struct rusage ru {};
  int status = 0;
  while (::wait4(c.pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) break;
  }
  f.seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  f.max_rss_kb = ru.ru_maxrss;
  return f;
}

Finished run(const std::vector<std::string>& argv, const std::string& stdin_file = "", bool quiet = false) {
  auto started = SteadyClock::now();
  Child c = spawn(argv, false, stdin_file, quiet);
  return wait_for(c, started);
}

std::string read_line(int fd) {
  std::string line;
  char ch;
  while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

// ---- modes ----

// Serves the generated pack until its standard input closes.
int serve_mode() {
  // The shared test pack generator: about 2,000 files and 1 GiB.
  const auto options = ozo::test::PackOptions::benchmark();
  const auto pack = ozo::test::describe_pack(options);
  std::vector<ozo::test::PackFileSpec> files;
  for (std::size_t i = 0; i < pack.manifest.files.size(); ++i) {
    const auto& f = pack.manifest.files[i];
    files.push_back({f.path, ozo::test::pack_file_content(options.seed, i, f.size)});
    if (i == 0 && ozo::test::sha256_of(files.back().data) != f.sha256) {
      std::fprintf(stderr, "bench: pack content does not match its manifest\n");
      return 1;
    }
  }
  // As a production server: connections kept for many requests (a common
  // default is 1000), and room in the listen queue for the dozen connections
  // a sync opens at once (a refused attempt costs the client a second's
  // retry).
  ozo::test::FakeBackend backend({.keep_alive = true, .keep_alive_requests = 1000, .backlog = 128});
  ozo::test::PackServer server(backend, kInstance, std::move(files));
  auto sizes = std::make_shared<std::map<std::string, std::uint64_t>>();
  for (const auto& f : server.files()) (*sizes)[f.path] = f.data.size();
  // Bytes of pack files served so far, by single requests and in batches.
  backend.route("GET", "/bench/served", [&server, sizes](const ozo::test::RecordedRequest&) {
    std::uint64_t bytes = 0, count = 0;
    for (auto source : {ozo::test::PackServer::Source::Backend, ozo::test::PackServer::Source::Batch}) {
      for (const auto& p : server.requested(source)) {
        auto it = sizes->find(p);
        if (it != sizes->end()) bytes += it->second;
        ++count;
      }
    }
    return ozo::test::Answer::json(200, nlohmann::json{{"files", count}, {"bytes", bytes}}.dump());
  });
  std::printf("port %d\n", backend.port());
  std::fflush(stdout);
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}

int sync_mode(const std::string& base, const fs::path& data, const fs::path& pack) {
  auto [tx, rx] = ozo::channel<ozo::SyncEvent>();
  // The App's side of the channel: it drains what has come once a frame
  // (60 per second) and never sleeps in the channel itself.
  std::thread consumer([rx = std::move(rx)]() mutable {
    for (;;) {
      for (;;) {
        auto got = rx.try_recv();
        if (got.disconnected()) return;
        if (!got.has_value()) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
  });
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  ozo::SyncOptions options;
  options.data_dir = data;
  const auto started = SteadyClock::now();
  auto r = ozo::run_sync(base, kInstance, pack, tx, cancel, options);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  tx.reset();
  ozo::flush_launcher_log();
  consumer.detach();
  if (!r) {
    std::fprintf(stderr, "bench: sync failed: %s\n", r.error().text().c_str());
    return 1;
  }
  // The seconds of the sync alone, as a launcher that is already running
  // spends them on its sync thread.
  std::printf("%.6f\n", seconds);
  return 0;
}

int verify_mode(const fs::path& pack, const fs::path& manifest_file) {
  std::ifstream in(manifest_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto m = ozo::parse_manifest(text);
  if (!m) return 3;
  auto report = ozo::verify_pack(pack, m->files, std::thread::hardware_concurrency());
  if (!report.empty()) {
    std::fprintf(stderr, "bench: verification found %zu bad files, first %s\n", report.bad_files.size(),
                 report.bad_files.front().path.c_str());
    return 1;
  }
  return 0;
}

std::optional<ozo::Manifest> read_manifest(const fs::path& manifest_file) {
  std::ifstream in(manifest_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto m = ozo::parse_manifest(text);
  if (!m) return std::nullopt;
  return std::move(*m);
}

// The floor of a second instance: one link() per file from the pool, with
// the folders and the path texts made first. Prints the seconds of the links
// alone.
int links_mode(const fs::path& data, const fs::path& pack, const fs::path& manifest_file) {
  auto m = read_manifest(manifest_file);
  if (!m) return 3;
  std::vector<std::pair<std::string, std::string>> links;  // pool entry, destination
  for (const auto& f : m->files) {
    fs::path dest = pack / f.path;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    links.emplace_back(ozo::pool_entry_path(data, f.sha256).string(), dest.string());
  }
  auto started = SteadyClock::now();
  for (const auto& [entry, dest] : links) {
    if (::link(entry.c_str(), dest.c_str()) != 0 && errno != EEXIST) return 1;
  }
  std::printf("%.6f\n", std::chrono::duration<double>(SteadyClock::now() - started).count());
  return 0;
}

// The local limit of a cold sync: the files already in memory, hashed,
// written and pooled by twelve workers. Prints the seconds of that work.
int local_mode(const fs::path& source_pack, const fs::path& data, const fs::path& pack, const fs::path& manifest_file) {
  auto m = read_manifest(manifest_file);
  if (!m) return 3;
  std::vector<std::string> bytes;
  for (const auto& f : m->files) {
    std::ifstream in(source_pack / f.path, std::ios::binary);
    bytes.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto started = SteadyClock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < 12; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < m->files.size();) {
        const auto& f = m->files[i];
        if (ozo::sha256_hex(bytes[i]) != f.sha256) failed = true;
        fs::path dest = pack / f.path;
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        if (!ozo::pool_insert_bytes(data, f.sha256, bytes[i], dest, f.path)) failed = true;
      }
    });
  }
  for (auto& t : workers) t.join();
  if (failed) return 1;
  std::printf("%.6f\n", std::chrono::duration<double>(SteadyClock::now() - started).count());
  return 0;
}

// ---- the orchestration ----

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

void line(const std::string& name, double value, double baseline, const std::string& unit, int decimals) {
  std::string ratio = baseline > 0 ? fixed(value / baseline, 3) : "n/a";
  std::printf("bench %s: %s %s; baseline %s %s; ratio %s\n", name.c_str(), fixed(value, decimals).c_str(),
              unit.c_str(), fixed(baseline, decimals).c_str(), unit.c_str(), ratio.c_str());
  std::fflush(stdout);
}

void require(const Finished& f, const char* what) {
  if (f.status != 0) {
    std::fprintf(stderr, "bench: %s failed (exit %d)\n", what, f.status);
    std::exit(1);
  }
}

std::uint64_t served_bytes(const ozo::http::Client& client, const std::string& base) {
  auto r = client.send({ozo::http::Method::Get, base + "/bench/served"});
  if (!r) return 0;
  auto body = r->text();
  if (!body) return 0;
  return nlohmann::json::parse(*body).at("bytes").get<std::uint64_t>();
}

int orchestrate(const std::string& self) {
  const char* root_env = std::getenv("OZO_BENCH_DIR");
  fs::path root = root_env && *root_env ? fs::path(root_env) : fs::temp_directory_path();
  fs::create_directories(root);
  std::string templ = (root / "ozo-bench-XXXXXX").string();
  if (!::mkdtemp(templ.data())) {
    std::perror("bench: mkdtemp");
    return 1;
  }
  const fs::path work = templ;
  std::fprintf(stderr, "bench: working in %s\n", work.c_str());

  auto server_started = SteadyClock::now();
  // The server runs until this pipe closes.
  int to_server[2];
  if (::pipe2(to_server, O_CLOEXEC) != 0) return 1;
  Child server = spawn({self, "--serve"}, true, "", false, to_server[0]);
  ::close(to_server[0]);
  std::string port_line = read_line(server.out_fd);
  if (!port_line.starts_with("port ")) {
    std::fprintf(stderr, "bench: server did not start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + port_line.substr(5);
  std::fprintf(stderr, "bench: pack served at %s after %.1f s\n", base.c_str(),
               std::chrono::duration<double>(SteadyClock::now() - server_started).count());

  auto client = *ozo::http::Client::create({});
  auto manifest_resp = client.send({ozo::http::Method::Get, base + "/api/launcher/instances/bench/manifest"});
  if (!manifest_resp) return 1;
  const std::string manifest_text = *manifest_resp->text();
  auto manifest = ozo::parse_manifest(manifest_text);
  if (!manifest) {
    std::fprintf(stderr, "bench: %s\n", manifest.error().text().c_str());
    return 1;
  }
  const std::uint64_t total = manifest->total_bytes();
  std::fprintf(stderr, "bench: %zu files, %.1f MiB\n", manifest->files.size(), total / 1048576.0);
  const fs::path manifest_file = work / "manifest.json";
  std::ofstream(manifest_file) << manifest_text;

  // 1. Baseline: the same files with curl, twelve at a time.
  const fs::path curl_dir = work / "curl";
  const fs::path curl_cfg = work / "curl.cfg";
  {
    std::ofstream cfg(curl_cfg);
    for (const auto& f : manifest->files) {
      cfg << "url = \"" << base << "/api/launcher/instances/bench/files/" << ozo::percent_encode(f.path, true) << "\"\n";
      cfg << "output = \"" << (curl_dir / f.path).string() << "\"\n";
    }
  }
  ::sync();
  auto curl = run({"curl", "--parallel", "--parallel-max", "12", "--create-dirs", "--fail", "--no-progress-meter", "-K",
                   curl_cfg.string()});
  require(curl, "curl baseline");
  fs::remove_all(curl_dir);
  ::sync();

  // 2. Cold sync into an empty data folder (the Java runtime is in place).
  const fs::path data = work / "data";
  fs::create_directories(data / "runtime/linux-x64-java17/jdk/bin");
  std::ofstream(data / "runtime/linux-x64-java17/jdk/bin/java") << "#!/bin/sh\n";
  std::ofstream(data / "runtime/linux-x64/jdk/bin/java") << "#!/bin/sh\n";
  const fs::path pack1 = data / "instances/one/pack";
  // A sync process: its run as a whole (start and end of the process
  // included) and the seconds of the sync alone, which an older benchmark
  // does not print.
  struct SyncRun {
    Finished process;
    std::optional<double> inside;
  };
  auto sync_run = [&](const std::string& program, const fs::path& data_dir, const fs::path& pack, const char* what) {
    auto started = SteadyClock::now();
    Child c = spawn({program, "--sync", base, data_dir.string(), pack.string()}, true);
    std::string out = read_line(c.out_fd);
    ::close(c.out_fd);
    SyncRun r{wait_for(c, started), std::nullopt};
    require(r.process, what);
    if (!out.empty()) r.inside = std::stod(out);
    return r;
  };
  // The second instance and the bare links take a few hundredths of a
  // second, where one stall of a shared disk weighs much: each runs a few
  // times, into pack folders of its own, and the median counts.
  constexpr int kShortRuns = 3;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  struct SecondRuns {
    double process = 0;
    std::optional<double> inside;
  };
  auto second_runs = [&](const std::string& program, const fs::path& data_dir, const char* what) {
    std::vector<double> process, inside;
    for (int k = 0; k < kShortRuns; ++k) {
      const fs::path pack = data_dir / "instances" / ("two-" + std::to_string(k)) / "pack";
      auto r = sync_run(program, data_dir, pack, what);
      process.push_back(r.process.seconds);
      if (r.inside) inside.push_back(*r.inside);
    }
    SecondRuns out{median(process), std::nullopt};
    if (inside.size() == process.size()) out.inside = median(inside);
    return out;
  };
  // OZO_BENCH_OLDER: another build of this benchmark, whose cold sync and
  // second instance run here, into their own data folder, on the server
  // that curl has already warmed.
  std::optional<SyncRun> older_cold;
  std::optional<SecondRuns> older_second;
  if (const char* older = std::getenv("OZO_BENCH_OLDER"); older && *older) {
    const fs::path older_data = work / "older";
    fs::create_directories(older_data / "runtime/linux-x64-java17/jdk/bin");
    fs::create_directories(older_data / "runtime/linux-x64/jdk/bin");
    std::ofstream(older_data / "runtime/linux-x64-java17/jdk/bin/java") << "#!/bin/sh\n";
    std::ofstream(older_data / "runtime/linux-x64/jdk/bin/java") << "#!/bin/sh\n";
    ::sync();
    older_cold = sync_run(older, older_data, older_data / "instances/one/pack", "older cold sync");
    ::sync();
    older_second = second_runs(older, older_data, "older second instance");
    fs::remove_all(older_data);
    ::sync();
  }

  std::uint64_t served0 = served_bytes(client, base);
  auto cold = sync_run(self, data, pack1, "cold sync");
  std::uint64_t served1 = served_bytes(client, base);
  ::sync();

  // 3. A second instance with the same content: everything from the pool.
  auto second = second_runs(self, data, "second instance");
  std::uint64_t served2 = served_bytes(client, base);

  // 3b. The bare links of the same files, and the cold sync's local limit:
  // each timed inside its own process, around the work alone.
  auto timed = [&](const std::vector<std::string>& argv, const char* what) {
    Child c = spawn(argv, true);
    std::string out = read_line(c.out_fd);
    ::close(c.out_fd);
    require(wait_for(c, SteadyClock::now()), what);
    return std::stod(out);
  };
  std::vector<double> link_runs;
  for (int k = 0; k < kShortRuns; ++k) {
    link_runs.push_back(timed({self, "--links", data.string(),
                               (data / "instances" / ("links-" + std::to_string(k)) / "pack").string(),
                               manifest_file.string()},
                              "bare links"));
  }
  const double links = median(link_runs);
  const fs::path local_data = work / "local";
  const double local = timed({self, "--local", pack1.string(), local_data.string(),
                              (local_data / "instances/one/pack").string(), manifest_file.string()},
                             "local limit");

  // 4. Verification against sha256sum in 8 parallel processes, each given
  // about the same number of bytes.
  Finished sums;
  {
    std::vector<const ozo::ManifestFile*> by_size;
    for (const auto& f : manifest->files) by_size.push_back(&f);
    std::sort(by_size.begin(), by_size.end(), [](auto* a, auto* b) { return a->size > b->size; });
    std::vector<std::vector<std::string>> argv(8, std::vector<std::string>{"sha256sum"});
    std::vector<std::uint64_t> load(8, 0);
    for (const auto* f : by_size) {
      auto k = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      argv[k].push_back((pack1 / f->path).string());
      load[k] += f->size;
    }
    auto started = SteadyClock::now();
    std::vector<Child> children;
    for (const auto& a : argv) children.push_back(spawn(a, false, "", true));
    for (const auto& c : children) {
      auto f = wait_for(c, started);
      sums.status = std::max(sums.status, f.status);
      sums.seconds = std::max(sums.seconds, f.seconds);
      sums.max_rss_kb = std::max(sums.max_rss_kb, f.max_rss_kb);
    }
  }
  require(sums, "sha256sum baseline");
  auto verify = run({self, "--verify", pack1.string(), manifest_file.string()});
  require(verify, "verification");

  ::close(to_server[1]);
  wait_for(server, SteadyClock::now());

  const double mib = total / 1048576.0;
  line("cold_sync", cold.process.seconds, curl.seconds, "s", 3);
  // The second instance as the player meets it: the sync alone, against the
  // cold sync alone and the bare links (timed inside their processes too).
  line("second_instance", *second.inside, *cold.inside, "s", 3);
  line("second_instance_vs_links", *second.inside, links, "s", 3);
  line("second_instance_process", second.process, cold.process.seconds, "s", 3);
  line("cold_sync_vs_local_limit", cold.process.seconds, local, "s", 3);
  if (older_cold && older_second) {
    line("older_cold_sync", older_cold->process.seconds, curl.seconds, "s", 3);
    line("older_second_instance_process", older_second->process, older_cold->process.seconds, "s", 3);
    line("older_cold_sync_vs_local_limit", older_cold->process.seconds, local, "s", 3);
    if (older_second->inside && older_cold->inside) {
      line("older_second_instance", *older_second->inside, *older_cold->inside, "s", 3);
      line("older_second_instance_vs_links", *older_second->inside, links, "s", 3);
    }
  }
  line("second_instance_download", static_cast<double>(served2 - served1), static_cast<double>(served1 - served0), "B",
       0);
  line("verify_throughput", mib / verify.seconds, mib / sums.seconds, "MiB/s", 1);
  line("sync_peak_rss", cold.process.max_rss_kb / 1024.0, curl.max_rss_kb / 1024.0, "MiB", 1);
  line("verify_peak_rss", verify.max_rss_kb / 1024.0, sums.max_rss_kb / 1024.0, "MiB", 1);

  if (!std::getenv("OZO_BENCH_KEEP")) fs::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  ::signal(SIGPIPE, SIG_IGN);
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--serve") return serve_mode();
  if (args.size() == 4 && args[0] == "--sync") return sync_mode(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "--verify") return verify_mode(args[1], args[2]);
  if (args.size() == 4 && args[0] == "--links") return links_mode(args[1], args[2], args[3]);
  if (args.size() == 5 && args[0] == "--local") return local_mode(args[1], args[2], args[3], args[4]);
  if (!args.empty()) {
    std::fprintf(stderr, "usage: ozo_bench\n");
    return 2;
  }
  return orchestrate(self);
}
