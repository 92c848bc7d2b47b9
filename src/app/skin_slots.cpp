// The skin fetch, upload and delete slots of the App.
#include "app/app.h"
#include "core/thread.h"
#include "core/user_error.h"

namespace ozo {

void App::refresh_skin(const std::optional<SkinInfo>& skin) {
  if (skin) {
    // The sign stays: a time before 1970 is no picture version.
    skin_revision = skin->uploaded_at;
    settings.skin_model = skin->model;
    settings.current_skin = *skin;
  } else {
    // Only the revision is reset here; the model and current_skin keep their values, so a caller
    // whose skin is gone must clear current_skin itself.
    skin_revision = 0;
  }
}

void App::settings_skin_upkeep() {
  if (settings.skin_loaded || settings.skin_asked || !session) return;
  // Set before the fetch starts, so repeated calls ask once and a failed fetch is not restarted on
  // every call.
  settings.skin_asked = true;
  retry_skin_fetch();
}

bool App::start_skin_upload() {
  if (skin_upload_rx || !session) return false;
  auto [tx, rx] = channel<SkinUploadOutcome>();
  // A filled slot is what makes start_skin_upload refuse a second upload until poll_skin_upload
  // empties it.
  skin_upload_rx = std::move(rx);
  settings.skin_status.reset();
  (void)spawn_skin_upload(config.backend_url, session->token, settings.skin_model, std::move(tx), env.file_dialogs,
                          gui_context);
  return true;
}

bool App::start_skin_delete() {
  if (skin_delete_rx || !session) return false;
  skin_delete_rx = start_skin_delete_job(config.backend_url, session->token, gui_context);
  return true;
}

void App::poll_skin_upload(const FrameInput& frame) {
  if (!skin_upload_rx) return;
  auto got = skin_upload_rx.try_recv();
  // Only an empty channel keeps the slot. A result or a lost worker both free it below, so a new
  // upload can start.
  if (got.status == RecvStatus::Empty) return;
  skin_upload_rx.reset();
  auto failed = [&](const std::string& text) {
    settings.skin_status = "Ошибка: " + text;
    show_toast("Не удалось: " + text, true, frame.time);
  };
  // The channel closed without a result: the worker ended early.
  if (!got.has_value()) {
    failed("загрузка скина прервалась");
    return;
  }
  // The first dereference yields the outcome, which tests true on success; the second reaches the
  // skin information inside it.
  if (*got.value) {
    refresh_skin(**got.value);
    settings.skin_loaded = true;
    settings.skin_status = "✓ Скин обновлён";
    show_toast("Скин обновлён", false, frame.time);
    return;
  }
  const SkinUploadFailure& failure = got.value->error();
  // Cancelling is the user's choice, so it clears the status and shows no toast. A local failure
  // shows its own text; any other goes through user_error_message.
  if (failure.cancelled)
    settings.skin_status.reset();
  else if (failure.local)
    failed(failure.error.text());
  else
    failed(user_error_message(failure.error, ""));
}

void App::poll_skin_delete(const FrameInput& frame) {
  if (!skin_delete_rx) return;
  auto got = skin_delete_rx.try_recv();
  if (got.status == RecvStatus::Empty) return;
  // Freed before the result is handled, so a failed deletion can be tried again.
  skin_delete_rx.reset();
  auto failed = [&](const std::string& text) {
    settings.skin_status = "Ошибка: " + text;
    show_toast("Не удалось: " + text, true, frame.time);
  };
  if (!got.has_value()) {
    failed("удаление скина прервалось");
    return;
  }
  if (*got.value) {
    refresh_skin(std::nullopt);
    // Needed besides refresh_skin, which without a skin resets nothing but the revision. The
    // chosen model is kept for the next upload.
    settings.current_skin.reset();
    settings.skin_status = "Скин удалён";
    show_toast("Скин удалён", false, frame.time);
  } else {
    failed(user_error_message(got.value->error(), ""));
  }
}

}  // namespace ozo
