/*
 * Runs the skin upload and delete against a fake backend, first as plain steps, then as jobs of a
 * whole App. A prepared dialog supplies the file, the steps check it locally, and what passes is
 * sent to the backend, whose recorded requests the tests read back. Failures carry flags for local
 * refusal and cancelling plus an HTTP status, and that status decides the sentence shown. Files
 * live in a temporary folder made by each test.
 */
#include "account/skin_jobs.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>

#include "core/user_error.h"
#include "support/app_harness.h"
#include "support/skin_service.h"
#include "support/system_traits.h"
#include "support/temp_dir.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::FakeBackend;
using test::TempDir;

// Answers every dialog with one prepared choice.
class ChosenFile final : public FileDialogs {
 public:
  explicit ChosenFile(Result<std::optional<fs::path>> answer) : answer_(std::move(answer)) {}
  Result<std::optional<fs::path>> pick(const FileDialogRequest& request) override {
    // Keeps the request so that a test can check the title and filter the dialog was opened with.
    last = request;
    // Returns a copy, so the same dialog can answer again.
    return answer_;
  }
  FileDialogRequest last;

 private:
  Result<std::optional<fs::path>> answer_;
};

// The fake backend with the skin routes; the bearer token is the user name.
struct SkinBackend {
  FakeBackend be;
  test::SkinService skins{[](const test::RecordedRequest& r) -> std::optional<test::SkinUser> {
    auto auth = r.header("Authorization");
    if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
    // Skips the 7 characters of "Bearer ": the token "alice" becomes user "alice" with the id
    // "uuid-alice".
    return test::SkinUser{auth->substr(7), "uuid-" + auth->substr(7)};
  }};
  // Both members exist before this body runs, so the routes are in place by the time a test gets
  // the object.
  SkinBackend() { skins.add_routes(be); }
};

// Binary mode keeps newline bytes inside a PNG unchanged on Windows. The temporary stream closes
// at the end of the statement, so the file is complete on return.
void write_skin_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(SkinUpload, SendsModelThenSkinAndReadsTheNewSkin) {
  SkinBackend b;
  TempDir tmp("ozo-skin");
  write_skin_file(tmp / "me.png", test::solid_png(64, 32));
  ChosenFile dialog(std::optional<fs::path>(tmp / "me.png"));
  // The two extra slashes on the base URL must not reach the path: the request is looked up below
  // under the plain route.
  auto got = skin_upload_steps(b.be.base_url() + "//", "alice", "slim", &dialog);
  ASSERT_TRUE(got) << got.error().error.text();
  EXPECT_EQ(got->model, "slim");
  EXPECT_EQ(got->width, 64);
  EXPECT_EQ(got->height, 32);
  EXPECT_EQ(dialog.last.title, "Выбери PNG-скин (64×64 или 64×32)");
  EXPECT_EQ(dialog.last.filter_name, "PNG image");

  auto sent = b.be.requests_to("/api/skins/upload");
  ASSERT_EQ(sent.size(), 1u);
  // The order of the parts is checked as well, with the model before the picture.
  ASSERT_EQ(sent[0].parts.size(), 2u);
  EXPECT_EQ(sent[0].parts[0].name, "model");
  EXPECT_EQ(sent[0].parts[0].data, "slim");
  EXPECT_EQ(sent[0].parts[1].name, "skin");
  EXPECT_EQ(sent[0].parts[1].filename, "skin.png");
  EXPECT_EQ(sent[0].parts[1].content_type, "image/png");
  EXPECT_EQ(sent[0].parts[1].data, test::solid_png(64, 32));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer alice");

  // Per user: alice has a skin, bob has none; the picture is served.
  auto mine = fetch_skin_info(b.be.base_url(), "alice");
  // There are two levels to test: the result says whether the request worked, the optional inside
  // it whether the user has a skin. For bob the first holds and the second is empty.
  ASSERT_TRUE(mine && *mine);
  EXPECT_EQ(**mine, *got);
  auto bobs = fetch_skin_info(b.be.base_url(), "bob");
  ASSERT_TRUE(bobs);
  EXPECT_FALSE(*bobs);
  EXPECT_TRUE(got->url.find("/textures/skins/uuid-alice.png?v=") != std::string::npos) << got->url;

  EXPECT_TRUE(request_skin_delete(b.be.base_url(), "alice"));
  auto gone = fetch_skin_info(b.be.base_url(), "alice");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  // Deleting a skin that is already gone is an error with status 404, not a silent success.
  auto again = request_skin_delete(b.be.base_url(), "alice");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().http_status(), 404);
}

TEST(SkinUpload, LocalRefusalsAndTheBackendsStatus) {
  SkinBackend b;
  TempDir tmp("ozo-skin");
  const std::string png = test::solid_png(64, 64);
  // Padding a valid PNG with zeros to 65537 bytes leaves its size as the one reason to refuse it;
  // the next file stops at exactly 65536 and is accepted at the end.
  write_skin_file(tmp / "big.png", png + std::string(64 * 1024 + 1 - png.size(), '\0'));
  write_skin_file(tmp / "limit.png", png + std::string(64 * 1024 - png.size(), '\0'));
  // A PNG needs 24 bytes to state its size: signature 8, chunk length 4, chunk type 4, width 4,
  // height 4. At 23 the height is incomplete.
  write_skin_file(tmp / "short.png", png.substr(0, 23));
  write_skin_file(tmp / "text.png", "this is not a picture at all, no");
  // A proper PNG with unsuitable dimensions passes the local checks, so its refusal comes from the
  // backend as 422.
  write_skin_file(tmp / "wide.png", test::solid_png(128, 64));
  {
    // A huge sparse file: refused by its size, never read.
    std::ofstream huge(tmp / "huge.png", std::ios::binary);
    // Writing one byte at offset 2^32 makes the size 4294967297, which would shrink to 1 if it
    // were held in 32 bits. The enclosing block closes the file before it is used.
    huge.seekp((std::streamoff(1) << 32));
    huge << 'x';
  }
  struct Case {
    std::string name;
    Result<std::optional<fs::path>> choice;
    std::string text;
    // `local` marks a failure found before anything was sent; those cases have status 0.
    bool local, cancelled;
    int status;
  };
  // An empty text means that the wording is not compared, as for the backend's refusal and for the
  // missing file where the system words it differently.
  std::vector<Case> cases = {
      {"cancelled", std::optional<fs::path>(), "отменено", true, true, 0},
      {"no dialog program", fail(std::string(kNoDialogProgram)), std::string(kNoDialogProgram), true, false, 0},
      {"missing", std::optional<fs::path>(tmp / "nope.png"), test::kPermissionBits ? "No such file or directory" : "",
       true, false, 0},
      {"too big", std::optional<fs::path>(tmp / "big.png"), "файл больше 64KB", true, false, 0},
      {"huge", std::optional<fs::path>(tmp / "huge.png"), "файл больше 64KB", true, false, 0},
      {"23 bytes", std::optional<fs::path>(tmp / "short.png"), "это не PNG", true, false, 0},
      {"not png", std::optional<fs::path>(tmp / "text.png"), "это не PNG", true, false, 0},
      {"wrong size", std::optional<fs::path>(tmp / "wide.png"), "", false, false, 422},
  };
#ifndef _WIN32
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here, so
  // the steps have to refuse it without waiting.
  ASSERT_EQ(::mkfifo((tmp / "pipe.png").c_str(), 0600), 0);
  cases.push_back({"a pipe", std::optional<fs::path>(tmp / "pipe.png"), "это не PNG", true, false, 0});
#endif
  for (auto& c : cases) {
    ChosenFile dialog(c.choice);
    auto got = skin_upload_steps(b.be.base_url(), "alice", "classic", &dialog);
    ASSERT_FALSE(got) << c.name;
    const SkinUploadFailure& f = got.error();
    if (!c.text.empty()) {
      EXPECT_EQ(f.error.text(), c.text) << c.name;
    }
    EXPECT_EQ(f.local, c.local) << c.name;
    EXPECT_EQ(f.cancelled, c.cancelled) << c.name;
    EXPECT_EQ(f.error.http_status(), c.status) << c.name << ": " << f.error.text();
  }
  ChosenFile at_limit(std::optional<fs::path>(tmp / "limit.png"));
  EXPECT_TRUE(skin_upload_steps(b.be.base_url(), "alice", "classic", &at_limit)) << "64 KiB exactly is allowed";
  // Just wide.png and limit.png reached the backend, which proves that the local refusals sent
  // nothing.
  EXPECT_EQ(b.be.requests_to("/api/skins/upload").size(), 2u);
}

// A reply whose body cannot be read counts as an empty body: the status
// still decides what the player reads.
TEST(SkinUpload, AnUnreadableReplyBodyCountsAsEmpty) {
  TempDir tmp("ozo-skin");
  write_skin_file(tmp / "me.png", test::solid_png(64, 64));
  struct Case {
    int status;
    std::string text;
  } cases[] = {
      {413, "backend 413: "},
      {200, "parse: "},
  };
  for (const auto& c : cases) {
    test::FakeBackend be;
    Answer cut = Answer::text(c.status, std::string(1000, 'x'));
    // Cutting the 1000-character body after 10 characters is what makes the reply unreadable.
    cut.cut_after = 10;
    be.route("POST", "/api/skins/upload", cut);
    ChosenFile dialog(std::optional<fs::path>(tmp / "me.png"));
    auto got = skin_upload_steps(be.base_url(), "alice", "classic", &dialog);
    ASSERT_FALSE(got) << c.status;
    EXPECT_TRUE(got.error().error.text().starts_with(c.text)) << got.error().error.text();
    if (c.status != 200) {
      // Nothing follows the colon, so the characters that did arrive are not shown.
      EXPECT_EQ(got.error().error.text(), c.text);
      EXPECT_EQ(got.error().error.http_status(), c.status);
    } else {
      // With status 200 the empty body fails at parsing instead, and the error quotes it as
      // nothing after "body=".
      EXPECT_TRUE(got.error().error.text().ends_with("; body=")) << got.error().error.text();
    }
  }
}

#ifndef _WIN32
TEST(SkinUpload, ZenityArgumentsAndAMissingProgram) {
  ZenityDialogs zenity("/nonexistent/zenity");
  // Building the arguments starts no process, so this works without the program. Each argument is
  // its own list element, which keeps the space and the "-x" inside the folder name. The trailing
  // slash makes the path a folder to open rather than a file to select.
  EXPECT_EQ(zenity.arguments({.kind = FileDialogRequest::Kind::Folder,
                              .title = "Выберите папку",
                              .start_dir = fs::path("/home/u -x"),
                              .patterns = {}}),
            (std::vector<std::string>{"/nonexistent/zenity", "--file-selection", "--title=Выберите папку", "--directory",
                                      "--filename=/home/u -x/"}));
  // Without a filter name the patterns stand alone; with one, the name and a bar come before them.
  EXPECT_EQ(zenity.arguments({.title = "t", .patterns = {"*.png", "*.PNG"}}).back(), "--file-filter=*.png *.PNG");
  EXPECT_EQ(zenity.arguments({.title = "t", .patterns = {"*.png", "*.PNG"}, .filter_name = "PNG image"}).back(),
            "--file-filter=PNG image | *.png *.PNG");
  // The program path does not exist, so starting it fails, and that failure must give the fixed
  // text and not a system error.
  auto r = zenity.pick({.title = "t"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kNoDialogProgram);
}
#endif

// The job poll applies an upload's outcome on any page; a cancelled dialog
// shows nothing, a refusal shows the Russian sentence for its status.
TEST(SkinUpload, TheJobPollAppliesTheOutcomeOnAnyPage) {
  SkinBackend b;
  test::AppHarness h;
  TempDir tmp("ozo-skin");
  write_skin_file(tmp / "me.png", test::solid_png(64, 64));
  // Shared with the app, so the test can change the answer later while the app keeps the same
  // dialog.
  auto dialog = std::make_shared<ChosenFile>(std::optional<fs::path>(tmp / "me.png"));
  AppEnv env = h.env();
  env.file_dialogs = dialog;
  auto app = std::make_unique<App>(std::move(env));
  app->config.backend_url = b.be.base_url();
  app->session = test::test_session();
  // Home is not the page that shows the skin, so the outcome must be applied whichever page is
  // open.
  app->page = Page::Home;
  app->settings.skin_model = "slim";
  ASSERT_TRUE(app->start_skin_upload());
  // No frame runs between the two calls, so the first upload still counts as running.
  EXPECT_FALSE(app->start_skin_upload()) << "one upload at a time";
  // The job's outcome reaches the settings through frames, so the checks have to wait until the
  // running flag drops.
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->skin_upload_running(); }));
  EXPECT_EQ(app->settings.skin_status, "✓ Скин обновлён");
  ASSERT_TRUE(app->settings.current_skin);
  EXPECT_EQ(app->settings.current_skin->model, "slim");
  // The revision follows the upload time of the current skin and goes back to 0 once the skin is
  // deleted.
  EXPECT_EQ(app->skin_revision, static_cast<std::uint64_t>(app->settings.current_skin->uploaded_at));

  ASSERT_TRUE(app->start_skin_delete());
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->skin_delete_running(); }));
  EXPECT_EQ(app->settings.skin_status, "Скин удалён");
  EXPECT_FALSE(app->settings.current_skin);
  EXPECT_EQ(app->skin_revision, 0u);

  ASSERT_TRUE(app->start_skin_delete());  // nothing left: 404
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->skin_delete_running(); }));
  EXPECT_EQ(app->settings.skin_status, "Ошибка: Не найдено");

  *dialog = ChosenFile(std::optional<fs::path>());
  // Old text is put in first, so an empty status afterwards proves that the cancelled upload
  // cleared it.
  app->settings.skin_status = "старый текст";
  ASSERT_TRUE(app->start_skin_upload());
  ASSERT_TRUE(test::frames_until(*app, [&] { return !app->skin_upload_running(); }));
  EXPECT_FALSE(app->settings.skin_status);
}

TEST(UserErrorMessage, TheCarriedStatusDecidesNeverDigitsInTheText) {
  ::testing::internal::CaptureStderr();
  // Status 0 means no HTTP reply. The address and port digits in the text must not be taken for a
  // status.
  EXPECT_EQ(user_error_message(0, "connect to 192.168.0.10 port 8443 failed", ""),
            "Не удалось подключиться к серверу. Возможно, нет интернета или соединение блокируется.");
  // The text mentions 500 too, but the passed 413 is the code that is shown.
  EXPECT_EQ(user_error_message(413, "backend 413: {\"error\":\"limit 500\"}", ""), "Ошибка сервера (код 413)");
  EXPECT_EQ(user_error_message(http_status_error(401), ""), "Сессия истекла — войдите снова");
  // This error carries no status, so the 503 in its text is ignored and the general network
  // sentence appears.
  EXPECT_EQ(user_error_message(Error("body says 503").context("reading"), ""),
            "Сетевая ошибка. Проверьте интернет и попробуйте ещё раз.");
  // Adding context keeps the status, so 502 still selects its own sentence.
  EXPECT_EQ(user_error_message(http_status_error(502).context("skin"), ""), "Сервис временно недоступен");
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace ozo
