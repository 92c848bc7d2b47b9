// A headless App for tests: a temporary data folder, a fake clock, a window
// and a repaint handle that record what they are asked, an in-memory
// credential store, and frames driven by hand.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace ozo::test {

class MemoryCredentials final : public CredentialStore {
 public:
  CredentialResult<std::string> read(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mu_);
    auto it = secrets_.find(key(service, user));
    if (it == secrets_.end()) return std::unexpected(CredentialError{CredentialFault::NotFound, "not found"});
    return it->second;
  }
  CredentialResult<> write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::lock_guard lock(mu_);
    secrets_[key(service, user)] = std::string(secret);
    return {};
  }
  CredentialResult<> remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mu_);
    secrets_.erase(key(service, user));
    return {};
  }
  std::optional<std::string> token() {
    auto r = read("ozo-launcher", "session-token");
    return r ? std::optional(*r) : std::nullopt;
  }

 private:
  static std::string key(std::string_view s, std::string_view u) { return std::string(s) + "\n" + std::string(u); }
  std::mutex mu_;
  std::map<std::string, std::string> secrets_;
};

class RecordingRepaint final : public Repaint {
 public:
  void request() override {
    std::lock_guard lock(mu);
    ++now_requests;
  }
  void request_after(std::chrono::milliseconds delay) override {
    std::lock_guard lock(mu);
    delays.push_back(delay);
  }
  bool asked_after(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu);
    return std::find(delays.begin(), delays.end(), delay) != delays.end();
  }
  void clear() {
    std::lock_guard lock(mu);
    delays.clear();
    now_requests = 0;
  }
  std::mutex mu;
  int now_requests = 0;
  std::vector<std::chrono::milliseconds> delays;
};

class RecordingWindow final : public AppWindow {
 public:
  bool exists() const override {
    std::lock_guard lock(mu);
    return present;
  }
  void command(WindowCommand c) override {
    std::lock_guard lock(mu);
    commands.push_back(c);
    if (c == WindowCommand::Show) shown = true;
  }
  bool visible() const override {
    std::lock_guard lock(mu);
    return present && shown;
  }
  void hide() override {
    std::lock_guard lock(mu);
    ++hides;
    shown = false;
  }
  void viewport(ViewportCommand c) override {
    std::lock_guard lock(mu);
    viewport_commands.push_back(c);
  }
  std::optional<WindowSize> monitor_size() const override { return monitor; }
  std::optional<ScreenArea> work_area() const override { return work; }

  std::vector<WindowCommand> taken_commands() {
    std::lock_guard lock(mu);
    return commands;
  }
  int hide_count() {
    std::lock_guard lock(mu);
    return hides;
  }
  std::vector<ViewportCommand> taken_viewport() {
    std::lock_guard lock(mu);
    return viewport_commands;
  }

  mutable std::mutex mu;
  bool present = true;
  bool shown = true;
  int hides = 0;
  std::optional<WindowSize> monitor;
  std::optional<ScreenArea> work;
  std::vector<WindowCommand> commands;
  std::vector<ViewportCommand> viewport_commands;
};

// Everything an App test needs around the App.
struct AppHarness {
  TempDir tmp{"ozo-app"};
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingRepaint> repaint = std::make_shared<RecordingRepaint>();
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
  std::mutex opened_mu;
  std::vector<std::string> opened;  // texts handed to open_url

  std::filesystem::path data() const { return tmp.path() / "data"; }

  AppEnv env() {
    AppEnv e;
    e.data_dir = data();
    std::filesystem::create_directories(e.data_dir);
    e.clock = clock;
    e.repaint = repaint;
    e.window = window;
    e.credentials = credentials;
    e.launch.data_dir = e.data_dir;
    e.open_url = [this](std::string_view text) -> Result<void> {
      std::lock_guard lock(opened_mu);
      opened.emplace_back(text);
      return {};
    };
    e.start_updater = false;
    e.start_keepalive = false;
    e.start_custom_bg_fetch = false;
    return e;
  }

  // An App in its state after construction, nothing started, talking to
  // `base_url`.
  std::unique_ptr<App> app(const std::string& base_url) {
    auto a = std::make_unique<App>(env());
    a->config.backend_url = base_url;
    a->backend_base = base_url;
    return a;
  }

  std::vector<std::string> opened_texts() {
    std::lock_guard lock(opened_mu);
    return opened;
  }
};

// One frame as the frame update runs it: the activity is forgotten while the
// phase is Ready, then the job poll, then the splash while the start-up runs.
inline void run_frame(App& app, double time = 0.0, float dt = 0.016f) {
  if (std::holds_alternative<PlayPhase::Ready>(app.play_phase)) app.activity_instance.reset();
  app.poll_jobs(FrameInput{time, dt});
  if (!app.checks_done) app.note_splash_drawn();
}

// Frames every few milliseconds of real time (the fake clock, if any, moves
// along by the same step) until `done` holds or `limit` passes. The bound is
// for a loaded machine: under Wine on two busy cores a worker's files and
// processes have taken over 20 s.
inline bool frames_until(App& app, const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(60000),
                         FakeClock* clock = nullptr) {
  using namespace std::chrono_literals;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    run_frame(app);
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
    if (clock) clock->advance(5ms);
  }
  return done();
}

// The state of one start-up check (Pending when none is stored).
inline CheckState check_of(const App& app, CheckKind kind) {
  return lookup_check_state(app.check_states, kind).value_or(CheckState::Pending{});
}

// Waits (real time) until the backend has seen `n` such requests.
inline bool wait_for_count(FakeBackend& be, std::string_view method, std::string_view path, std::size_t n,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (be.count(method, path) >= n) return be.count(method, path) == n;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Whether the play button shows an error with exactly `text`.
inline bool phase_is_error(const App& app, std::string_view text) {
  auto* e = std::get_if<PlayPhase::Error>(&app.play_phase);
  return e && e->text == text;
}

// A catalog entry with just an id and a name.
inline InstanceInfo project(std::string id, std::string name) {
  InstanceInfo i;
  i.id = std::move(id);
  i.name = std::move(name);
  return i;
}

inline Session test_session() { return Session{"tok-123", "uuid-1", "Steve", "Стив"}; }

inline InstanceInfo listed(std::string id, std::string server_addr = {}) {
  InstanceInfo i;
  i.id = std::move(id);
  i.name = i.id;
  i.server_addr = std::move(server_addr);
  return i;
}

template <class T>
std::pair<Sender<T>, Receiver<T>> slot_channel() {
  return channel<T>();
}

}  // namespace ozo::test
