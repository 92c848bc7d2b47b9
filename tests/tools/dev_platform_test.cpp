// The demo platform answers the launcher's own clients: sign-in, the project
// list, access, and a whole pack sync with its Java runtime.
#include "demo_platform.h"

#include <gtest/gtest.h>

#include <set>

#include "app/custom_bg.h"
#include "backend/auth.h"
#include "backend/instance_access.h"
#include "backend/instances.h"
#include "catalog/banner_source.h"
#include "catalog/mc_status.h"
#include "catalog/preview.h"
#include "catalog/remote_image.h"
#include "core/http.h"
#include "sync/manifest.h"
#include "sync/sync_run.h"
#include "support/temp_dir.h"
#include "ui/pages/backdrop.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;

// One platform serves the whole suite, so what a test changes, such as a registered account, is
// still there for the tests that run after it.
class DevPlatform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("ozo-dev-platform");
    platform_ = new devplatform::DemoPlatform({.dir = dir_->path(), .port = 0, .mirror_port = 0});
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the platform goes before the directory it was given.
    delete platform_;
    delete dir_;
  }
  static test::TempDir* dir_;
  static devplatform::DemoPlatform* platform_;
};
test::TempDir* DevPlatform::dir_ = nullptr;
devplatform::DemoPlatform* DevPlatform::platform_ = nullptr;

TEST_F(DevPlatform, BothAddressesAreHealthy) {
  auto client = http::Client::create({});
  ASSERT_TRUE(client);
  for (const auto& base : {platform_->base_url(), platform_->mirror_url()}) {
    auto r = client->send({.method = http::Method::Head, .url = http::join_url(base, "/api/health")});
    ASSERT_TRUE(r) << base;
    EXPECT_EQ(r->status(), 200) << base;
    r->discard();
  }
}

TEST_F(DevPlatform, ServesTheCustomBackgroundWithAnEtag) {
  auto record = std::make_shared<CustomBackground>();
  test::TempDir data;
  // The directory is new and empty, so the picture checked below can only have come from the
  // platform.
  load_custom_bg_cache(data.path(), *record);
  // Called directly rather than on a thread of its own, so the record can be read as soon as it
  // returns.
  custom_bg_fetch_thread(platform_->base_url(), record, nullptr);
  ASSERT_TRUE(record->picture);
  ASSERT_TRUE(record->key);
  EXPECT_EQ(record->key->size(), 16u) << "the ETag, not the body's digest";
  auto picture = ui::decode_custom_bg(
      {reinterpret_cast<const std::uint8_t*>(record->picture->data()), record->picture->size()});
  ASSERT_TRUE(picture) << picture.error().text();
  EXPECT_EQ(picture->width, 160);
  EXPECT_EQ(picture->height, 90);
}

TEST_F(DevPlatform, EveryProjectHasAPreviewWhoseBannerIsAPicture) {
  auto client = http::Client::create({});
  ASSERT_TRUE(client);
  // Walks the platform's own project list, so a project added there is covered here with no change
  // to the test.
  for (const auto& p : platform_->projects()) {
    auto preview = fetch_preview(platform_->base_url(), p.id);
    ASSERT_TRUE(preview) << p.id;
    EXPECT_EQ(preview->accent_color.size(), 7u) << p.id;
    // Only the id is filled in. The banner's address and its update time come from the preview, so
    // the URL fetched below is the one the preview leads to.
    InstanceInfo instance;
    instance.id = p.id;
    auto source = banner_source(platform_->base_url(), instance, preview->banner_url, preview->updated_at, "banner-pd");
    ASSERT_TRUE(source) << p.id;
    auto r = client->send({.method = http::Method::Get, .url = source->url});
    // `r` alone only says that a response came; `success()` also rules out an error status.
    ASSERT_TRUE(r && r->success()) << source->url;
    auto body = r->text();
    ASSERT_TRUE(body);
    auto picture = decode_remote_picture({reinterpret_cast<const std::uint8_t*>(body->data()), body->size()}, {});
    ASSERT_TRUE(picture) << picture.error().text();
    EXPECT_GT(picture->width, picture->height) << "a wide banner";
  }
}

TEST_F(DevPlatform, DemoAccountSignsInAndItsSessionIsValidOnTheMirrorToo) {
  auto login = login_request("demo", "ozo-demo", platform_->base_url());
  ASSERT_TRUE(login) << login.error().text;
  EXPECT_EQ(login->minecraft_username, "demo");
  // 32 characters is a UUID's 128 bits in hex without dashes; with dashes it would be 36.
  EXPECT_EQ(login->uuid.size(), 32u);
  // The token was issued by the main address and is checked at the mirror, so this fails if the
  // two stop sharing sessions.
  auto again = validate_session_request(platform_->mirror_url(), login->token);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->minecraft_username, "demo");

  auto wrong = login_request("demo", "not-the-password", platform_->base_url());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text, "Неверный логин или пароль");
  // Tells a refusal by the backend from a request that never got an answer.
  EXPECT_TRUE(wrong.error().rejected_by_backend());
  EXPECT_FALSE(validate_session_request(platform_->base_url(), "made-up-token"));
}

TEST_F(DevPlatform, RegisteredPlayerCanSignInAfterwards) {
  auto reg = register_request("newfrog", "frog@example.invalid", "green-pond", platform_->base_url());
  ASSERT_TRUE(reg) << reg.error().text;
  // Registered at one address and signed in at the other: accounts are shared as well as sessions.
  EXPECT_TRUE(login_request("newfrog", "green-pond", platform_->mirror_url()));
  // The name alone causes the refusal. The email differs from the first registration, and an empty
  // one is accepted for a new name in the friends test.
  EXPECT_FALSE(register_request("newfrog", "", "green-pond", platform_->base_url()));
}

TEST_F(DevPlatform, ProjectListCoversEveryLoaderFamilyAndAccessNeedsASession) {
  auto list = fetch_instances(platform_->base_url());
  ASSERT_TRUE(list) << list.error();
  // A multiset, because the counts below need repeats: a plain set would report 1 for two vanilla
  // projects.
  std::multiset<std::string> loaders;
  for (const auto& i : *list) {
    ASSERT_TRUE(i.loader);
    loaders.insert(i.loader->type);
  }
  EXPECT_EQ(loaders.count("vanilla"), 2u);
  // The sum is what counts, so two fabric projects and no quilt would pass as well as one of each.
  EXPECT_EQ(loaders.count("fabric") + loaders.count("quilt"), 2u);
  EXPECT_EQ(loaders.count("forge") + loaders.count("neoforge"), 2u);

  auto login = login_request("demo", "ozo-demo", platform_->base_url());
  ASSERT_TRUE(login);
  auto access = check_instance_access(platform_->base_url(), list->front().id, login->token);
  ASSERT_TRUE(access) << access.error();
  EXPECT_EQ(access->play_state, "open");
  // Same project as above but no token, so the missing session is the only difference.
  EXPECT_FALSE(check_instance_access(platform_->base_url(), list->front().id, std::nullopt));
}

TEST_F(DevPlatform, EveryProjectsGameServerAnswersTheStatusPing) {
  auto list = fetch_instances(platform_->base_url());
  ASSERT_TRUE(list) << list.error();
  // Ties the fetched list to the platform's own, so that pinging the list really reaches every
  // project.
  ASSERT_EQ(list->size(), platform_->projects().size());
  PingTargets targets;
  for (const auto& i : *list) targets.emplace_back(i.id, i.server_addr);
  auto rx = spawn_server_pings(std::move(targets));
  std::set<std::string> answered;
  // The loop ends when the channel closes after the last result. Results are matched by id, so
  // their order does not matter.
  while (auto p = rx.recv()) {
    EXPECT_TRUE(p->reachable) << p->instance_id << ": " << p->error;
    EXPECT_GT(p->players_max, 0);
    EXPECT_FALSE(p->description.empty());
    answered.insert(p->instance_id);
  }
  // A set of ids, so a project that reported twice cannot make up for one that never did.
  EXPECT_EQ(answered.size(), list->size());
}

TEST_F(DevPlatform, EveryPackSyncsWithItsRuntimeAndHoldsTheFakeGame) {
  // One data directory for all the packs, so the runtimes they bring gather under a single
  // `runtime` folder, checked after the loop.
  test::TempDir data;
  for (const auto& p : platform_->projects()) {
    SCOPED_TRACE(p.id);
    // `rx` is kept alive but not read, so the sync has to finish without anyone draining its
    // events.
    auto [tx, rx] = channel<SyncEvent>();
    // Stays false throughout: no sync here is cancelled.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const fs::path pack = data.path() / "instances" / p.id / "pack";
    auto ran = run_sync(platform_->base_url(), p.id, pack, tx, cancel, {.data_dir = data.path()});
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_TRUE(fs::is_regular_file(pack / "client.jar"));
    EXPECT_TRUE(fs::is_regular_file(pack / "version.json"));
  }
  // The directory started empty, so both runtimes were put there by the syncs above. The names tie
  // this test to 64-bit Linux.
  EXPECT_TRUE(fs::exists(data.path() / "runtime" / "linux-x64-java17"));
  EXPECT_TRUE(fs::exists(data.path() / "runtime" / "linux-x64"));
}

}  // namespace
}  // namespace ozo
