// The skin upload and delete jobs, shared by the settings page and the
// profile: each runs on its own thread and sends exactly one outcome.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "account/skin.h"
#include "core/channel.h"
#include "core/error.h"
#include "core/repaint.h"
#include "platform/file_dialog.h"

namespace ozo {

struct SkinUploadFailure {
  Error error;
  // The dialog or the chosen file: the text is shown as it is, not mapped
  // as a request failure.
  bool local = false;
  // The player closed the dialog: nothing to show.
  bool cancelled = false;
};
using SkinUploadOutcome = std::expected<SkinInfo, SkinUploadFailure>;

inline constexpr std::size_t kMaxSkinBytes = 64 * 1024;
inline constexpr std::string_view kSkinDialogTitle = "Выбери PNG-скин (64×64 или 64×32)";

// The chosen file's bytes, checked in this order: readable (the system's
// text), at most 64 KiB (judged before reading; never more than 64 KiB + 1
// byte is read), more than 23 bytes with the PNG signature.
std::expected<std::string, SkinUploadFailure> read_skin_file(const std::filesystem::path& path);

// POST {base}/api/skins/upload, multipart: the text part "model", then the
// file part "skin" ("skin.png", image/png). A non-2xx answer is
// "backend {status}: {body}" carrying the status; an unreadable reply is
// "parse: …; body=…".
SkinUploadOutcome upload_skin(std::string_view base_url, std::string_view token, std::string_view model,
                              const std::string& png);

// Body of "ozo-skin-upload": the dialog, the file checks, the request.
SkinUploadOutcome skin_upload_steps(std::string_view base_url, std::string_view token, std::string_view model,
                                    FileDialogs* dialogs);

// Starts "ozo-skin-upload"; it sends one outcome on `tx` and asks for a
// repaint. False when the thread could not start (the channel then closes
// without a message).
bool spawn_skin_upload(std::string base_url, std::string token, std::string model, Sender<SkinUploadOutcome> tx,
                       std::shared_ptr<FileDialogs> dialogs, RepaintHandle repaint);

// Starts "ozo-profile-skin-del" (DELETE {base}/api/skins/me) and returns the
// receiver of its one outcome; a thread that cannot start leaves the
// receiver disconnected without a message.
Receiver<Result<void>> start_skin_delete_job(std::string base_url, std::string token, RepaintHandle repaint);

}  // namespace ozo
