/*
 * Keeps one skin per user name in memory and answers requests to read, replace, delete or download
 * it. A caller-supplied function turns a request into a user, and no user means 401. put and
 * remove change both maps under one lock: skins_ holds the data by name, and by_uuid_ leads from a
 * picture's address back to that name. An upload is checked from its first 24 bytes without
 * decoding the picture, then stored through put, the same entry tests use directly.
 */
#include "support/skin_service.h"

#include <zlib.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace ozo::test {

namespace {

Answer error_json(int status, const std::string& text) {
  return Answer::json(status, nlohmann::json{{"error", text}}.dump());
}

// Each char goes through uint8_t first, since a signed char above 0x7F would otherwise spread its
// sign over the higher bits. Bytes 00 00 00 40 give 64. The caller makes sure that at + 3 is
// inside the string.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

}  // namespace

std::string solid_png(int w, int h, unsigned rgba) {
  auto put32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
  };
  // The length field counts the data alone, while the CRC covers type and data. IEND thus has
  // length 0 and a CRC over its four letters.
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  // Every row is one filter byte plus 4 bytes per pixel, so 64×64 gives 64 × 257 = 16448 bytes
  // before compression.
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back('\0');  // no filter
    for (int x = 0; x < w; ++x)
      for (int shift = 24; shift >= 0; shift -= 8) raw.push_back(static_cast<char>(rgba >> shift));
  }
  // compressBound gives the worst case; compress then overwrites packed_size with the real length,
  // and the string is cut to it.
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(packed_size);
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(w));
  put32(ihdr, static_cast<std::uint32_t>(h));
  // The explicit length keeps the zero bytes, where a plain C string would end after two.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

SkinService::SkinService(SkinUserOf user_of, std::string public_base)
    : user_of_(std::move(user_of)), base_(std::move(public_base)) {}

void SkinService::add_routes(FakeBackend& be) {
  // A base given to the constructor wins over the backend's own. The handlers capture this, so the
  // service must outlive their use.
  if (base_.empty()) base_ = be.base_url();
  be.route("GET", "/api/skins/me", [this](const RecordedRequest& r) { return me(r); });
  be.route("DELETE", "/api/skins/me", [this](const RecordedRequest& r) { return remove(r); });
  be.route("POST", "/api/skins/upload", [this](const RecordedRequest& r) { return upload(r); });
  be.route("GET", "/textures/skins/", [this](const RecordedRequest& r) { return texture(r); }, Match::Prefix);
}

std::optional<SkinService::Stored> SkinService::skin_of(const std::string& user) const {
  std::lock_guard lock(mu_);
  auto it = skins_.find(user);
  if (it == skins_.end()) return std::nullopt;
  return it->second;
}

// Takes no lock, because me calls it while holding mu_. The ?v= part follows uploaded_at, so
// replacing a skin changes its url.
std::string SkinService::info_json(const SkinUser& user, const Stored& s) const {
  return nlohmann::json{{"model", s.model},
                        {"width", s.width},
                        {"height", s.height},
                        {"uploaded_at", s.uploaded_at},
                        {"url", base_ + "/textures/skins/" + user.uuid + ".png?v=" + std::to_string(s.uploaded_at)}}
      .dump();
}

Answer SkinService::me(const RecordedRequest& r) {
  auto user = user_of_(r);
  if (!user) return error_json(401, "unauthorized");
  std::lock_guard lock(mu_);
  auto it = skins_.find(user->name);
  if (it == skins_.end()) return error_json(404, "no skin");
  return Answer::json(200, info_json(*user, it->second));
}

Answer SkinService::remove(const RecordedRequest& r) {
  auto user = user_of_(r);
  if (!user) return error_json(401, "unauthorized");
  std::lock_guard lock(mu_);
  if (!skins_.erase(user->name)) return error_json(404, "no skin");
  by_uuid_.erase(user->uuid);
  return Answer::json(200, "{}");
}

Answer SkinService::upload(const RecordedRequest& r) {
  auto user = user_of_(r);
  if (!user) return error_json(401, "unauthorized");
  // The model must come first, as the launcher sends it.
  if (r.parts.size() != 2 || r.parts[0].name != "model" || r.parts[1].name != "skin")
    return error_json(400, "ожидаются части model и skin");
  const std::string& model = r.parts[0].data;
  const std::string& png = r.parts[1].data;
  if (model != "classic" && model != "slim") return error_json(400, "неизвестная модель");
  if (png.size() > 64 * 1024) return error_json(413, "слишком большой файл");
  // 24 bytes cover the signature (8), chunk length (4), type (4), width (4) and height (4), which
  // keeps both be32 reads below in range.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return error_json(422, "не PNG");
  const auto w = be32(png, 16);
  const auto h = be32(png, 20);
  if (w != 64 || (h != 64 && h != 32)) return error_json(422, "нужен PNG 64×64 или 64×32");
  put(*user, model, png);
  return Answer::json(200, info_json(*user, *skin_of(user->name)));
}

// Does no validation: data shorter than 24 bytes is stored with size 0×0. The size is read before
// png is moved away, and ++clock_ makes the first upload 1760000001.
void SkinService::put(const SkinUser& user, std::string model, std::string png) {
  const std::int64_t w = png.size() >= 24 ? be32(png, 16) : 0;
  const std::int64_t h = png.size() >= 24 ? be32(png, 20) : 0;
  std::lock_guard lock(mu_);
  skins_[user.name] = Stored{std::move(model), std::move(png), w, h, ++clock_};
  by_uuid_[user.uuid] = user.name;
}

Answer SkinService::texture(const RecordedRequest& r) {
  std::string name = r.path.substr(std::string("/textures/skins/").size());
  if (!name.ends_with(".png")) return Answer::text(404, "not found");
  name.resize(name.size() - 4);
  std::lock_guard lock(mu_);
  auto owner = by_uuid_.find(name);
  if (owner == by_uuid_.end()) return Answer::text(404, "not found");
  return Answer::bytes(200, skins_.at(owner->second).png, "image/png");
}

}  // namespace ozo::test
