// The backend's skin routes with per-user state, for the fake backend and
// the local development platform: GET and DELETE /api/skins/me, POST
// /api/skins/upload (multipart "model" and "skin") and the picture at
// /textures/skins/{uuid}.png.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_backend.h"

namespace ozo::test {

struct SkinUser {
  std::string name;  // the key of the user's skin
  std::string uuid;  // the picture's address
};

// Who sent a request; nothing: not signed in (401).
using SkinUserOf = std::function<std::optional<SkinUser>(const RecordedRequest&)>;

class SkinService {
 public:
  explicit SkinService(SkinUserOf user_of, std::string public_base = {});
  // Adds the routes; `base_url` builds the skins' "url".
  void add_routes(FakeBackend& be);

  struct Stored {
    std::string model;
    std::string png;
    std::int64_t width = 0, height = 0, uploaded_at = 0;
  };
  std::optional<Stored> skin_of(const std::string& user) const;
  // Gives `user` a skin as an upload would (the size read from the PNG).
  void put(const SkinUser& user, std::string model, std::string png);

 private:
  Answer me(const RecordedRequest& r);
  Answer remove(const RecordedRequest& r);
  Answer upload(const RecordedRequest& r);
  Answer texture(const RecordedRequest& r);
  std::string info_json(const SkinUser& user, const Stored& s) const;

  SkinUserOf user_of_;
  std::string base_;
  mutable std::mutex mu_;
  std::map<std::string, Stored> skins_;           // by user name
  std::map<std::string, std::string> by_uuid_;  // uuid -> user name
  std::int64_t clock_ = 1'760'000'000;
};

// A valid PNG of w × h pixels (one colour), for tests and the demo.
std::string solid_png(int w, int h, unsigned rgba = 0xff8040ffu);

}  // namespace ozo::test
