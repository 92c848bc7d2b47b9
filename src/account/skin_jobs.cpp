/*
 * Runs the skin upload and the skin delete on named worker threads and sends each outcome back
 * through a channel. An upload goes through skin_upload_steps: the dialog gives a path,
 * read_skin_file loads the bytes and refuses a file that is too large or does not start as a PNG,
 * and upload_skin posts them and reads the stored record from the reply. A failing step ends the
 * chain with a SkinUploadFailure, whose first flag is set for local failures and whose second is
 * set only for a cancelled dialog.
 */
#include "account/skin_jobs.h"

#include <cerrno>
#include <utility>

#include "backend/api.h"
#include "core/files.h"
#include "core/http.h"
#include "core/thread.h"
#include "core/utf8_text.h"
#include "platform/file.h"

namespace ozo {

namespace fs = std::filesystem;

namespace {

// The view takes its length from the literal's terminating zero, which works because no zero byte
// lies within the signature.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

SkinUploadFailure local_failure(std::string text) { return {Error(std::move(text)), true, false}; }

}  // namespace

std::expected<std::string, SkinUploadFailure> read_skin_file(const fs::path& path) {
  FileOptions options;
  // Opening a FIFO for reading can wait for a writer, which would hang the worker before the
  // regular-file check below could refuse it.
  options.no_block = true;
  auto file = File::open(path, options);
  if (!file) return std::unexpected(local_failure(errno_text(file.error())));
  auto st = file->status();
  if (!st) return std::unexpected(local_failure(errno_text(st.error())));
  if (!st->regular()) return std::unexpected(local_failure("это не PNG"));
  if (st->size > kMaxSkinBytes) return std::unexpected(local_failure("файл больше 64KB"));
  // The file may grow after the check: one byte over the limit is enough to tell.
  std::string bytes(kMaxSkinBytes + 1, '\0');
  std::size_t got = 0;
  // One read may give fewer bytes than asked for, so it repeats until the end of the file or a
  // full buffer. A full buffer means the file is over the limit.
  while (got < bytes.size()) {
    auto n = file->read(bytes.data() + got, bytes.size() - got);
    if (!n) return std::unexpected(local_failure(errno_text(n.error())));
    if (*n == 0) break;
    got += *n;
  }
  bytes.resize(got);
  if (bytes.size() > kMaxSkinBytes) return std::unexpected(local_failure("файл больше 64KB"));
  // 24 bytes is the shortest file accepted. Only the signature is compared; the picture itself is
  // not decoded here.
  if (bytes.size() <= 23 || !bytes.starts_with(kPngSignature)) return std::unexpected(local_failure("это не PNG"));
  return bytes;
}

SkinUploadOutcome upload_skin(std::string_view base_url, std::string_view token, std::string_view model,
                              const std::string& png) {
  auto client = http::Client::create(skin_client_options());
  if (!client) return std::unexpected(SkinUploadFailure{client.error().context("http client")});
  http::Request request;
  request.method = http::Method::Post;
  request.url = http::join_url(base_url, "/api/skins/upload");
  request.bearer_token = std::string(token);
  // The file goes out under a fixed name, so the player's own file name is not sent.
  request.body = std::vector<http::MultipartPart>{
      {.name = "model", .filename = std::nullopt, .content_type = "", .data = std::string(model)},
      {.name = "skin", .filename = "skin.png", .content_type = "image/png", .data = png},
  };
  auto response = client->send(request);
  if (!response) return std::unexpected(SkinUploadFailure{std::move(response.error().error)});
  // A reply body that cannot be read counts as empty: the status decides.
  auto body = response->text();
  if (!body) body = std::string();
  if (!response->success()) {
    const int status = response->status();
    std::string shown = capped_body(*body);
    return std::unexpected(SkinUploadFailure{
        Error("backend " + std::to_string(status) + ": " + shown).with_http_status(status)});
  }
  auto skin = parse_skin_info(*body);
  // A 2xx whose body could not be read arrives here as an empty string and fails as a parse error,
  // although the backend answered with success.
  if (!skin) return std::unexpected(SkinUploadFailure{skin_parse_error_text(skin.error(), capped_body(*body))});
  return std::move(*skin);
}

SkinUploadOutcome skin_upload_steps(std::string_view base_url, std::string_view token, std::string_view model,
                                    FileDialogs* dialogs) {
  if (!dialogs) return std::unexpected(local_failure(std::string(kNoDialogProgram)));
  auto picked = dialogs->pick({.kind = FileDialogRequest::Kind::OpenFile,
                               .title = std::string(kSkinDialogTitle),
                               .start_dir = std::nullopt,
                               .patterns = {"*.png", "*.PNG"},
                               .filter_name = "PNG image"});
  // Two layers: the outer error is the dialog's own failure, while an empty inner value means that
  // nothing was picked.
  if (!picked) return std::unexpected(local_failure(picked.error().text()));
  if (!*picked) return std::unexpected(SkinUploadFailure{Error("отменено"), true, true});
  auto png = read_skin_file(**picked);
  if (!png) return std::unexpected(std::move(png.error()));
  return upload_skin(base_url, token, model, *png);
}

// Passes on the result of spawn_named. If the thread does not start, no outcome is sent through
// tx, so the caller has to act on false. The lambda shares ownership of the dialogs, which keeps
// the raw pointer valid during the steps.
bool spawn_skin_upload(std::string base_url, std::string token, std::string model, Sender<SkinUploadOutcome> tx,
                       std::shared_ptr<FileDialogs> dialogs, RepaintHandle repaint) {
  return spawn_named("ozo-skin-upload", [base = std::move(base_url), token = std::move(token),
                                         model = std::move(model), tx = std::move(tx), dialogs = std::move(dialogs),
                                         repaint = std::move(repaint)] {
    // Sent before the repaint request, so the frame it causes can find the outcome.
    tx.send(skin_upload_steps(base, token, model, dialogs.get()));
    if (repaint) repaint->request();
  });
}

// The caller gets a receiver even if the thread could not start; no result is sent in that case.
Receiver<Result<void>> start_skin_delete_job(std::string base_url, std::string token, RepaintHandle repaint) {
  auto [tx, rx] = channel<Result<void>>();
  (void)spawn_named("ozo-profile-skin-del", [base = std::move(base_url), token = std::move(token), tx = std::move(tx),
                                              repaint = std::move(repaint)] {
    tx.send(request_skin_delete(base, token));
    if (repaint) repaint->request();
  });
  // rx is a structured binding, which a return statement does not move by itself.
  return std::move(rx);
}

}  // namespace ozo
