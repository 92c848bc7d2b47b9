// The player's skin as the backend stores it: the record, reading it and
// deleting it. Both requests block and are called on worker threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/http.h"
#include "core/json.h"

namespace ozo {

struct SkinInfo {
  std::string model;  // "classic" (4 px arms) or "slim" (3 px arms)
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t uploaded_at = 0;  // Unix seconds; also the picture's version
  std::string url;
  bool operator==(const SkinInfo&) const = default;
};

// All five keys required; unknown keys skipped.
json::Status read_json(const json::Value& v, SkinInfo& out);

// The whole body as one SkinInfo; only blanks may follow it. The error is the
// JSON reader's message.
Result<SkinInfo> parse_skin_info(std::string_view body);

// One client per call: 30 s for the exchange, no connect time-out of its own,
// the launcher's user agent.
http::ClientOptions skin_client_options();

// GET {base}/api/skins/me. 404: no skin (nullopt). Another non-2xx status:
// "HTTP {code}". A 2xx body that is not a SkinInfo (an empty one included):
// "decoding response body: {reader's message}".
Result<std::optional<SkinInfo>> fetch_skin_info(std::string_view base_url, std::string_view token);

// DELETE {base}/api/skins/me. Any 2xx is done; anything else, 404 included,
// is "HTTP {code}".
Result<void> request_skin_delete(std::string_view base_url, std::string_view token);

// An upload reply that is not a SkinInfo: "parse: {e}; body={body}".
Error skin_parse_error_text(const Error& reader_error, std::string_view body);

}  // namespace ozo
