/*
 * Runs a complete demo backend inside the process: accounts, friends, skins, project pages, game
 * packs and runtime archives over HTTP, plus one status responder per project. The constructor
 * does nearly all the work: it fills a shared State, generates the packs and pictures, starts the
 * status servers, then registers the same routes on a main and an optional mirror backend. Both
 * backends' handlers hold the same State, so a token issued by one is accepted by the other. Its
 * mutex is not recursive, so helpers that lock it must be called without it held.
 */
#include "demo_platform.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/files.h"
#include "launch/launch_fixtures.h"
#include "ozo/deployment.h"
#include "support/account_routes.h"
#include "support/fake_backend.h"
#include "support/friends_routes.h"
#include "support/runtime_fixtures.h"
#include "support/status_server.h"
#include "support/skin_service.h"
#include "support/sync_fixtures.h"

namespace ozo::devplatform {

namespace fs = std::filesystem;
using test::Answer;
using test::Match;
using test::RecordedRequest;
using json = nlohmann::ordered_json;

// Position in this list carries meaning: the index becomes the project's order, makes the first
// two official, picks the palette entry and player count, and leaves the last project without a
// banner field. Inserting or moving an entry shifts all of these.
std::vector<DemoProject> demo_projects() {
  const std::string vanilla_main = "net.minecraft.client.main.Main";
  const std::string boot = "cpw.mods.bootstraplauncher.BootstrapLauncher";
  return {
      {"swamp-survival", "Болото: Выживание", "Ванильное выживание на болотах.", "vanilla", "vanilla", "", "1.20.1", 17,
       vanilla_main, "", ""},
      {"classic-creative", "Классика: Творчество", "Творческий режим без модов.", "vanilla", "vanilla", "", "1.20.1", 17,
       vanilla_main, "", ""},
      {"fabric-tech", "Fabric: Техника", "Техническая сборка на Fabric.", "fabric", "fabric", "0.16.9", "1.20.1", 17,
       "net.fabricmc.loader.impl.launch.knot.KnotClient", "", ""},
      {"quilt-light", "Quilt: Лёгкая", "Лёгкая сборка на Quilt.", "quilt", "quilt", "0.26.4", "1.20.1", 17,
       "org.quiltmc.loader.impl.launch.knot.KnotClient", "", ""},
      {"forge-adventure", "Forge: Приключения", "Приключенческая сборка на Forge.", "forge", "forge", "47.3.0",
       "1.20.1", 17, boot, "", ""},
      {"neoforge-magic", "NeoForge: Магия", "Магическая сборка на NeoForge.", "neoforge", "neoforge", "21.1.77",
       "1.21.1", 21, boot, "", ""},
  };
}

namespace {

// A PNG of the demo's custom background (a dusk gradient), written with
// stored deflate blocks so that no image library is needed here.
std::string demo_background_png() {
  // The colour depends on position through integer arithmetic: the top left pixel is (20, 30, 60)
  // and the bottom right one is (59, 89, 139), because 40 * 89 / 90 gives 39, 60 * 159 / 160 gives
  // 59 and 80 * 89 / 90 gives 79.
  constexpr int kW = 160, kH = 90;
  std::string raw;
  for (int y = 0; y < kH; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < kW; ++x) {
      raw += char(20 + 40 * y / kH);
      raw += char(30 + 60 * x / kW);
      raw += char(60 + 80 * y / kH);
    }
  }
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
  };
  // Bitwise CRC-32 as PNG requires it. Subtracting the low bit from 0 gives a mask of all ones or
  // all zeros, so the polynomial is applied exactly when a 1 is shifted out, without a branch.
  auto crc32 = [](std::string_view data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  std::string z = "\x78\x01";
  // A stored deflate block holds at most 65535 bytes and starts with a final-block flag, the
  // length and its complement, both low byte first. Here raw has 90 * (1 + 160 * 3) = 43290 bytes,
  // so there is one block: flag 1, length bytes 1A A9, complement E5 56.
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z += char(at + n == raw.size() ? 1 : 0);
    z += char(n & 0xFF);
    z += char(n >> 8);
    z += char(~n & 0xFF);
    z += char((~n >> 8) & 0xFF);
    z.append(raw, at, n);
  }
  // Adler-32 closes the zlib stream. It runs over the unpacked bytes, filter bytes included but
  // block headers not, and is written high byte first, unlike the block lengths.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  be32(z, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  // The length field counts the data alone, while the CRC covers the type and the data. That is
  // why body is built from both before it is hashed.
  auto chunk = [&](std::string_view type, const std::string& data) {
    be32(png, std::uint32_t(data.size()));
    std::string body(type);
    body += data;
    png += body;
    be32(png, crc32(body));
  };
  std::string ihdr;
  be32(ihdr, kW);
  be32(ihdr, kH);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", "");
  return png;
}

// Two digits come out per byte, high half first, so 0xA7 becomes "a7" and a 24-byte session token
// has 48 characters. RAND_bytes reports success as 1; anything else throws, so no predictable
// token is handed out.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random bytes");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Every file of a generated pack folder, paths relative with "/".
std::vector<test::PackFileSpec> pack_files(const fs::path& root) {
  std::vector<test::PackFileSpec> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    auto data = read_file(entry.path());
    if (!data) throw std::runtime_error(data.error().text());
    files.push_back({fs::relative(entry.path(), root).generic_string(), std::move(*data)});
  }
  // Directory iteration has no specified order. Sorting by path gives the manifest the same file
  // order whenever the folder has the same content.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

// Hashes and sizes are taken from the bytes in memory that are later handed to the PackServer, not
// read from disk a second time, so the manifest describes exactly those bytes. The ordered json
// type keeps the keys in the order they are assigned here.
std::string manifest_for(const DemoProject& p, const std::vector<test::PackFileSpec>& files) {
  json m;
  m["version"] = "1";
  m["mc_version"] = p.mc_version;
  m["loader"] = {{"type", p.loader_type}, {"version", p.loader_version}, {"java_major", p.java_major}};
  json list = json::array();
  for (const auto& f : files) list.push_back({{"path", f.path}, {"sha256", test::sha256_of(f.data)}, {"size", f.data.size()}});
  m["files"] = std::move(list);
  m["main_class"] = p.main_class;
  return m.dump();
}

// An empty play state or message leaves its key out of the object altogether, rather than sending
// an empty string. The access route built in the constructor differs: it always sends both keys
// and turns an empty state into "open".
json instance_json(const DemoProject& p, int order, const std::string& server_addr) {
  json j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["description"] = p.description;
  j["mc_version"] = p.mc_version;
  j["loader"] = {{"type", p.loader_type}, {"version", p.loader_version}};
  j["server_addr"] = server_addr;
  j["default_min_ram_gb"] = 2;
  j["default_max_ram_gb"] = 4;
  j["order"] = order;
  j["official"] = order < 2;
  if (!p.play_state.empty()) j["play_state"] = p.play_state;
  if (!p.play_message.empty()) j["play_message"] = p.play_message;
  return j;
}

Answer json_answer(int status, const json& body) { return Answer::json(status, body.dump()); }

// PNG of 8-bit pixels (3 channels: RGB, 4: RGBA), rows top to bottom,
// written with stored (uncompressed) deflate blocks: no image library needed
// for demo pictures.
std::string demo_png(int w, int h, int channels, const std::string& pixels) {
  auto crc32 = [](std::string_view data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
  };
  auto chunk = [&](std::string& out, std::string_view type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    be32(out, crc32(body));
  };
  // pixels must hold w * h * channels bytes. PNG puts a filter byte before each row, so raw grows
  // by h bytes: a 480 × 180 RGB banner has 259200 bytes of pixels and 259380 bytes of raw.
  const std::size_t row = static_cast<std::size_t>(w) * channels;
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';
    raw.append(pixels, static_cast<std::size_t>(y) * row, row);
  }
  std::string z = "\x78\x01";
  std::uint32_t s1 = 1, s2 = 0;
  for (unsigned char b : raw) {
    s1 = (s1 + b) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  // The 259380 bytes of a banner make four blocks, three of 65535 and a last one of 62775 with the
  // final flag set. The pos == 0 test lets an image without rows through once, since a deflate
  // stream needs at least one block; the break then ends the loop.
  for (std::size_t pos = 0; pos < raw.size() || pos == 0; pos += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    z += static_cast<char>(pos + n >= raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, pos, n);
    if (raw.empty()) break;
  }
  be32(z, (s2 << 16) | s1);
  std::string ihdr;
  be32(ihdr, static_cast<std::uint32_t>(w));
  be32(ihdr, static_cast<std::uint32_t>(h));
  ihdr += static_cast<char>(8);
  // PNG colour type 6 is RGB with alpha and 2 is plain RGB. The three zero bytes that follow
  // select the standard compression and filter methods and no interlacing.
  ihdr += static_cast<char>(channels == 4 ? 6 : 2);
  ihdr += std::string(3, '\0');
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

// PNG of a diagonal two-colour gradient.
std::string gradient_png(int w, int h, std::uint32_t from, std::uint32_t to) {
  std::string pixels;
  pixels.reserve(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // f is 0 in the top left corner and stays just below 1 at the bottom right. Halfway across
      // and down it is 0.5, so a channel running from 0x2E (46) to 0x9B (155) becomes 100.5 and is
      // cut to 100.
      const float f = (static_cast<float>(x) / w + static_cast<float>(y) / h) / 2;
      for (int s = 16; s >= 0; s -= 8) {
        const float a = (from >> s) & 0xFF, b = (to >> s) & 0xFF;
        pixels += static_cast<char>(static_cast<int>(a + (b - a) * f));
      }
    }
  }
  return demo_png(w, h, 3, pixels);
}

// A project banner: the gradient with a band of blocks along its bottom, so
// that the picture's border colours differ around it.
std::string banner_png(std::uint32_t from, std::uint32_t to) {
  constexpr int kW = 480, kH = 180;
  std::string pixels;
  pixels.reserve(kW * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // The band is the bottom 36 rows, cut into cells 24 wide and 12 high, of which each third
      // one is a block. At y = 144 the row term is 12, so x = 0 to 23 is a block, the next two
      // cells are not, and x = 72 starts another. Blocks use a fixed 0.15, which keeps them close
      // to the first colour.
      const bool block = y >= kH - 36 && (x / 24 + y / 12) % 3 == 0;
      const float f = block ? 0.15f : (static_cast<float>(x) / kW + static_cast<float>(y) / kH) / 2;
      for (int s = 16; s >= 0; s -= 8) {
        const float a = (from >> s) & 0xFF, b = (to >> s) & 0xFF;
        pixels += static_cast<char>(static_cast<int>(a + (b - a) * f));
      }
    }
  }
  return demo_png(kW, kH, 3, pixels);
}

// The demo account's skin, 64 × 64: a figure in a green shirt and blue
// trousers, its outer layer left transparent.
std::string demo_skin_png() {
  constexpr int kS = 64;
  // Zero bytes mean alpha 0, so whatever no fill reaches stays transparent.
  std::string pixels(kS * kS * 4, '\0');
  // Fills the half-open rectangle from (x0, y0) up to but not including (x1, y1) and makes it
  // opaque. Later calls paint over earlier ones, so the order below matters: hair goes over skin,
  // sleeves over arms and shoes over trousers.
  auto fill = [&](int x0, int y0, int x1, int y1, std::uint32_t rgb) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        char* p = &pixels[static_cast<std::size_t>(y * kS + x) * 4];
        p[0] = static_cast<char>(rgb >> 16);
        p[1] = static_cast<char>(rgb >> 8);
        p[2] = static_cast<char>(rgb);
        p[3] = static_cast<char>(0xFF);
      }
  };
  constexpr std::uint32_t kSkin = 0xC8956B, kHair = 0x4A2F1B, kShirt = 0x3F8F3A, kTrousers = 0x2D4F8F,
                          kShoes = 0x3A3A3A, kEye = 0x2B5FA8, kWhite = 0xF2F2F2;
  fill(0, 8, 32, 16, kSkin);       // head, all sides
  fill(8, 0, 24, 8, kHair);        // head, top and bottom
  fill(0, 8, 32, 10, kHair);       // hair line round the head
  // Each eye is two pixels wide. The white is laid down first and the inner pixel is then covered
  // with the eye colour, so the row reads white, eye at x = 9 and 10 and eye, white at x = 13 and
  // 14.
  fill(9, 12, 11, 13, kWhite);     // eyes
  fill(10, 12, 11, 13, kEye);
  fill(13, 12, 15, 13, kWhite);
  fill(13, 12, 14, 13, kEye);
  fill(11, 14, 13, 15, 0x8A5A40);  // mouth
  fill(16, 16, 40, 32, kShirt);    // body
  fill(40, 16, 56, 32, kSkin);     // right arm
  fill(40, 20, 56, 24, kShirt);    //   its sleeve
  fill(32, 48, 48, 64, kSkin);     // left arm
  fill(32, 52, 48, 56, kShirt);
  fill(0, 16, 16, 32, kTrousers);  // right leg
  fill(0, 30, 16, 32, kShoes);
  fill(16, 48, 32, 64, kTrousers); // left leg
  fill(16, 62, 32, 64, kShoes);
  return demo_png(kS, kS, 4, pixels);
}

// The two colours of each demo project's pictures.
constexpr std::uint32_t kPalette[][2] = {{0x2E5E3A, 0x9BC46B}, {0x2B3F66, 0x7FA7D9}, {0x5A3A22, 0xD9A45A},
                                         {0x4A2F5E, 0xB38AD9}, {0x5E2F2F, 0xD98A6B}, {0x1F4F55, 0x6BD9C9}};

// Media, reviews and news of one demo project; pictures are served under
// /demo-media/ as relative addresses, as a backend keeps its uploads.
void add_project_content_routes(test::FakeBackend& be, const DemoProject& p, std::size_t index) {
  // The remainder keeps the index inside the palette: with six colour pairs, a seventh project
  // would start again at the first pair.
  const auto& colours = kPalette[index % std::size(kPalette)];
  json media = json::array();
  // Odd shots swap the two colours, so neighbouring pictures in the gallery can be told apart
  // although they share one palette entry.
  for (int n = 0; n < 4; ++n) {
    const std::string path = "/demo-media/" + p.id + "/shot-" + std::to_string(n) + ".png";
    be.route("GET", path, Answer::bytes(200, gradient_png(640, 360, n % 2 ? colours[1] : colours[0],
                                                         n % 2 ? colours[0] : colours[1]), "image/png"));
    media.push_back({{"id", n + 1}, {"kind", "image"}, {"url", path}, {"caption", "Скриншот " + std::to_string(n + 1) + " · " + p.name}});
  }
  media.push_back({{"id", 9}, {"kind", "video"}, {"url", "https://example.invalid/trailer.mp4"}, {"caption", "Трейлер"}});
  be.route("GET", "/api/launcher/instances/" + p.id + "/media", json_answer(200, media));

  // The user ids match the order in which the constructor creates the accounts: the demo account
  // gets 1 and these three players get 2, 3 and 4. Changing that order means changing the ids
  // here. The last review has empty text and no date, so a client also meets a rating without
  // words.
  json reviews = json::array(
      {json{{"user_id", 2}, {"username", "Lyagushka"}, {"stars", 5}, {"review", "Отличный сервер, дружное сообщество."},
            {"created_at", 1'760'000'000}},
       json{{"user_id", 3}, {"username", "Kuvshinka"}, {"stars", 4}, {"review", "Хорошо, но вечером бывает тесно."},
            {"created_at", 1'759'500'000}},
       json{{"user_id", 4}, {"username", "Kamysh"}, {"stars", 3}, {"review", ""}}});
  be.route("GET", "/api/launcher/instances/" + p.id + "/reviews", json_answer(200, reviews));

  const std::string banner = "/demo-media/" + p.id + "/news.png";
  be.route("GET", banner, Answer::bytes(200, gradient_png(720, 240, colours[0], colours[1]), "image/png"));
  // The entries vary on purpose in which fields they carry: the third has no body and only the
  // second has a picture. Its address loses the leading slash through substr(1), as in
  // demo-media/swamp-survival/news.png, while the media and preview addresses keep theirs.
  json news = json::array(
      {json{{"id", 1}, {"title", "Правила сервера обновлены"}, {"body", "Прочитайте новые правила перед игрой."},
            {"pinned", true}, {"created_at", 1'760'100'000}},
       json{{"id", 2}, {"title", "Открытие сезона"}, {"body", "Новая карта и ивенты каждую неделю."},
            {"image_url", banner.substr(1)}, {"created_at", 1'759'900'000}},
       json{{"id", 3}, {"title", "Технические работы"}, {"created_at", 1'759'000'000}}});
  be.route("GET", "/api/launcher/instances/" + p.id + "/news", json_answer(200, news));

  // The preview: a wide banner picture and the project's own accent.
  const std::string picture = "/demo-media/" + p.id + "/banner.png";
  be.route("GET", picture, Answer::bytes(200, gradient_png(960, 280, colours[0], colours[1]), "image/png"));
  // Eight bytes are exactly enough for the hash sign, six hex digits and the terminating NUL. The
  // palette entry 0x9BC46B becomes "#9BC46B"; colours are at most 0xFFFFFF, so nothing is cut off.
  char accent[8];
  std::snprintf(accent, sizeof accent, "#%06X", static_cast<unsigned>(colours[1]));
  be.route("GET", "/api/launcher/instances/" + p.id + "/preview",
           json_answer(200, json{{"tagline", p.description},
                                 {"banner_url", picture},
                                 {"accent_color", accent},
                                 {"screenshots", json::array({"/demo-media/" + p.id + "/shot-0.png"})},
                                 {"updated_at", 1'760'000'000 + static_cast<std::int64_t>(index)}}));
}
Answer error_answer(int status, const std::string& text) { return json_answer(status, json{{"error", text}}); }

}  // namespace

// What the backends share. Request handlers hold it through shared_ptr, and they take mu around
// their access to accounts and tokens. user_of and session_for take mu themselves, so calling
// either with it held would deadlock.
struct DemoPlatform::State {
  struct Account {
    std::string password;
    std::string email;
    std::string uuid;
  };
  std::mutex mu;
  std::map<std::string, Account> accounts;
  std::map<std::string, std::string> tokens;  // token -> user name
  // Account records, statistics, sessions and wallets, per user.
  std::shared_ptr<test::AccountProfiles> profiles = std::make_shared<test::AccountProfiles>();
  test::FriendsService friends;
  std::int64_t next_user_id = 1;

  // Caller holds mu.
  void add_account(const std::string& user, Account account, const std::string& display = {}) {
    // Derived from the name, so the same user gets the same id on each run; an id passed in by the
    // caller is overwritten.
    account.uuid = test::sha256_of(user).substr(0, 32);
    accounts[user] = std::move(account);
    // The id is read back from the map because account was moved from in the line before.
    friends.add_user({.id = next_user_id++, .username = user, .display_username = display, .uuid = accounts[user].uuid});
  }
  // Each user's skin, served by both servers.
  std::shared_ptr<test::SkinService> skins;

  // Resolves a request to its user. The header must begin with exactly "Bearer " and the seven
  // characters of that prefix are skipped to get the token. A missing header, another scheme and
  // an unknown or ended token all give nullopt, which the handlers answer with 401.
  std::optional<std::string> user_of(const RecordedRequest& r) {
    auto auth = r.header("Authorization");
    if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
    std::lock_guard lock(mu);
    auto it = tokens.find(auth->substr(7));
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }

  // Adds a new token for the user and leaves earlier ones valid, so several clients can be signed
  // in at once. It takes mu itself and then calls reply_for, which expects it held. The user must
  // already have an account, since the lookup there would otherwise create an empty one.
  Answer session_for(const std::string& user) {
    std::lock_guard lock(mu);
    const std::string token = random_hex(24);
    tokens[token] = user;
    return reply_for(user, token);
  }

  // Caller holds mu.
  Answer reply_for(const std::string& user, const std::string& token) {
    return json_answer(200, json{{"token", token},
                                 {"uuid", accounts[user].uuid},
                                 {"minecraft_username", user},
                                 {"display_username", user}});
  }
};

// The pack servers are built on the backend. Members are destroyed in reverse order, so packs must
// stay declared after backend to go first.
struct DemoPlatform::Server {
  std::unique_ptr<test::FakeBackend> backend;
  std::vector<std::unique_ptr<test::PackServer>> packs;
};

namespace {

// Declared ahead because the constructor below calls them, while their definitions come after it
// together with the JSON helpers they use.
void add_account_routes(test::FakeBackend& be, const std::shared_ptr<DemoPlatform::State>& st);
void add_profile_routes(test::FakeBackend& be, const std::shared_ptr<DemoPlatform::State>& st);

}  // namespace

// The steps depend on each other: the skin needs the account's uuid, the instance list needs the
// status servers' addresses, and the routes need the finished packs and list. A missing fixture or
// an unreadable file throws, so no half-filled platform is left.
DemoPlatform::DemoPlatform(const DemoOptions& options) : projects_(demo_projects()), state_(std::make_shared<State>()) {
  {
    // The demo account, and four more players (same password) around it:
    // two friends, one of them playing, one incoming request, and one
    // stranger to send a request to.
    std::lock_guard lock(state_->mu);
    const std::string demo = options.account.username;
    state_->add_account(demo, {options.account.password, "demo@example.invalid", {}});
    state_->add_account("Lyagushka", {options.account.password, "", {}}, "Лягушка");
    state_->add_account("Kuvshinka", {options.account.password, "", {}});
    state_->add_account("Kamysh", {options.account.password, "", {}});
    state_->add_account("Osoka", {options.account.password, "", {}});
    auto& friends = state_->friends;
    friends.befriend(demo, "Lyagushka", 1'750'000'000);
    friends.befriend(demo, "Kuvshinka", 1'740'000'000);
    friends.set_presence("Lyagushka", "playing", "swamp-survival");
    friends.add_request("Kamysh", demo, 1'760'100'000);
  }
  // The State owns the skin service and the service keeps this callback. A shared_ptr in it would
  // form a cycle and neither would be freed, hence the weak_ptr. user_of runs before the lock is
  // taken because it locks mu itself.
  state_->skins = std::make_shared<test::SkinService>([st = std::weak_ptr<State>(state_)](const RecordedRequest& r)
                                                         -> std::optional<test::SkinUser> {
    auto state = st.lock();
    if (!state) return std::nullopt;
    auto user = state->user_of(r);
    if (!user) return std::nullopt;
    std::lock_guard lock(state->mu);
    return test::SkinUser{*user, state->accounts[*user].uuid};
  });

  {
    // The demo account starts with a skin of its own.
    std::lock_guard lock(state_->mu);
    const std::string& demo = options.account.username;
    state_->skins->put({demo, state_->accounts[demo].uuid}, "classic", demo_skin_png());
  }

  // Packs: the fixture game per loader family, plus a config file of its own.
  std::error_code ec;
  // Clears what an earlier run left, since pack_files takes in each regular file it finds and a
  // stale one would end up in the manifest. The error code overload reports a failure without
  // throwing.
  fs::remove_all(options.dir / "packs", ec);
  std::map<std::string, std::pair<std::vector<test::PackFileSpec>, std::string>> packs;
  for (const auto& p : projects_) {
    const fs::path dir = options.dir / "packs" / p.id;
    test::build_pack_fixture(p.family, dir);
    if (!fs::exists(dir / "client.jar")) throw std::runtime_error("pack fixtures missing for " + p.family);
    // The two vanilla projects are built from the same family; this line is what makes their
    // content, and with it their manifests, differ.
    test::put_text(dir / "config" / "ozo-demo.txt", "project=" + p.id + "\n");
    auto files = pack_files(dir);
    std::string manifest = manifest_for(p, files);
    packs[p.id] = {std::move(files), std::move(manifest)};
  }
  test::RuntimeZipOptions runtime_options;
  // The game's JVM comes from this runtime: a year of sleep is "until stopped".
  if (options.game_runs_until_stopped) runtime_options.java_options.push_back("-Dozo.fixture.sleep_ms=31536000000");
  const std::string runtime_zip = test::make_runtime_zip(runtime_options);
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file.
    std::ofstream(options.dir / "runtime.zip", std::ios::binary) << runtime_zip;
  }
  // Stays empty when no Windows Java was given, and the emptiness is tested again below to leave
  // out the Windows runtime routes.
  std::string windows_runtime_zip;
  if (!options.windows_java.empty()) {
    auto java = read_file(options.windows_java);
    if (!java) throw std::runtime_error("windows java: " + java.error().text());
    const std::string top = "jdk-17.0-stand-in/";
    windows_runtime_zip = test::make_zip({{top, "", 0755},
                                          {top + "release", "JAVA_VERSION=\"17\"\n", 0644},
                                          {top + "bin/java.exe", *java, 0755},
                                          {top + "lib/modules", std::string(200000, 'm'), 0644}});
  }

  // A status responder per project, so the launcher's pings see live
  // servers with their own player counts.
  json instances = json::array();
  for (std::size_t i = 0; i < projects_.size(); ++i) {
    const auto& p = projects_[i];
    // The remainder binds before the addition, so the six projects show 3, 14, 25, 36, 10 and 21
    // players. These stay under the limits of 50 for even and 100 for odd indices.
    const int online = static_cast<int>(3 + 11 * i % 37);
    const int max = i % 2 ? 100 : 50;
    json status{{"version", {{"name", p.mc_version}, {"protocol", 763}}},
                {"players", {{"online", online}, {"max", max}}},
                {"description", {{"text", "§a" + p.name}}}};
    status_servers_.push_back(std::make_unique<test::StatusServer>(
        test::StatusBehaviour{.reply = [frame = test::status_reply_frame(status.dump())] { return frame; }}));
    instances.push_back(instance_json(p, static_cast<int>(i), status_servers_.back()->address()));
    // A pack file of the project, as a backend keeps uploaded banners; the
    // last project has none and shows its initial.
    if (i + 1 < projects_.size()) instances.back()["banner"] = "banner.png";
  }
  const std::string instance_list = instances.dump();

  // A negative port turns that server off. The packs, archives and instance list were prepared
  // before the loop, so both servers give out identical content.
  for (int port : {options.port, options.mirror_port}) {
    if (port < 0) continue;
    auto server = std::make_unique<Server>();
    server->backend = std::make_unique<test::FakeBackend>(test::FakeBackendOptions{.keep_alive = true, .port = port});
    test::FakeBackend& be = *server->backend;
    auto st = state_;

    be.route("GET", "/api/health", Answer::text(200, "ok"));
    be.route("GET", "/api/launcher/launcher.exe.sha256", Answer::text(200, std::string(64, '0') + "\n"));
    be.route("HEAD", "/api/health", Answer::text(200, "ok"));
    be.route("HEAD", "/api/launcher/launcher.exe.sha256", Answer::text(200, std::string(64, '0') + "\n"));
    be.route("GET", "/api/launcher/releases",
             json_answer(200, json{{"latest", std::string(deployment::kLauncherVersion)}, {"versions", json::array()}}));
    {
      Answer background = Answer::bytes(200, demo_background_png(), "image/png");
      // The tag comes from the picture's own bytes, so both servers send the same one for it. The
      // quotes are part of the HTTP syntax for an ETag.
      background.headers.emplace_back("ETag", "\"" + test::sha256_of(background.body).substr(0, 16) + "\"");
      be.route("GET", "/api/launcher/background", background);
    }
    add_account_routes(be, st);
    add_profile_routes(be, st);
    st->skins->add_routes(be);

    be.route("GET", "/api/launcher/instances", Answer::json(200, instance_list));
    for (std::size_t i = 0; i < projects_.size(); ++i) add_project_content_routes(be, projects_[i], i);
    for (std::size_t i = 0; i < projects_.size(); ++i) {
      const auto& p = projects_[i];
      // A reference into the map, copied rather than moved from, because the mirror needs the same
      // files and manifest on the next round of the outer loop.
      auto& [files, manifest] = packs[p.id];
      auto pack = std::make_unique<test::PackServer>(be, p.id, files);
      pack->set_manifest(manifest);
      server->packs.push_back(std::move(pack));
      // After the pack's own routes, which it would otherwise answer.
      const auto& colours = kPalette[i % std::size(kPalette)];
      be.route("GET", "/api/launcher/instances/" + p.id + "/files/banner.png",
               Answer::bytes(200, banner_png(colours[0], colours[1]), "image/png"));
      json access{{"play_state", p.play_state.empty() ? "open" : p.play_state},
                  {"play_message", p.play_message},
                  {"premiere_at", ""},
                  {"bypass", false}};
      // The body is serialised once at registration, while the token is checked on each request,
      // so ending a session takes effect at once.
      be.route("GET", "/api/launcher/instances/" + p.id + "/access", [st, body = access.dump()](const RecordedRequest& r) {
        if (!st->user_of(r)) return error_answer(401, "unauthorized");
        return Answer::json(200, body);
      });
    }
    test::route_runtime_archive(be, "linux-x64", runtime_zip);
    test::route_runtime_archive(be, "linux-x64-java17", runtime_zip);
    if (!windows_runtime_zip.empty()) {
      test::route_runtime_archive(be, "win-x64", windows_runtime_zip);
      test::route_runtime_archive(be, "win-x64-java17", windows_runtime_zip);
    }
    // Moving the unique_ptr leaves the backend at the same address, so handlers that captured be
    // by reference still point to it.
    servers_.push_back(std::move(server));
  }
}

// Defined here because deleting the Server objects needs their full type, which is complete only
// in this source.
DemoPlatform::~DemoPlatform() = default;

std::vector<std::string> DemoPlatform::status_addresses() const {
  std::vector<std::string> out;
  for (const auto& s : status_servers_) out.push_back(s->address());
  return out;
}

// Gives the first server that was started: with the main port negative, this is the mirror. With
// both turned off, at() throws std::out_of_range.
std::string DemoPlatform::base_url() const { return servers_.at(0)->backend->base_url(); }

std::string DemoPlatform::mirror_url() const {
  return servers_.size() > 1 ? servers_[1]->backend->base_url() : std::string();
}

test::FriendsService& DemoPlatform::friends() { return state_->friends; }

// Yields one entry per running server for a known id and an empty list for an unknown one. The
// servers keep ownership, so the pointers are valid only while the platform lives; a change meant
// for both servers has to go through each of them.
std::vector<test::PackServer*> DemoPlatform::packs(std::string_view id) {
  std::vector<test::PackServer*> out;
  for (auto& server : servers_)
    for (auto& p : server->packs)
      if (p->instance_id() == id) out.push_back(p.get());
  return out;
}

void DemoPlatform::forget_requests() {
  for (auto& s : servers_) s->backend->clear_log();
}

// Adds up both servers, so a request that was retried on the mirror counts twice.
std::size_t DemoPlatform::request_count(std::string_view method, std::string_view path) const {
  std::size_t n = 0;
  for (const auto& s : servers_) n += s->backend->count(method, path);
  return n;
}

std::size_t DemoPlatform::status_pings(std::size_t project) const {
  return project < status_servers_.size() ? status_servers_[project]->received().size() : 0;
}

// Drops the user's tokens, which both servers look up, but keeps the account: the next signed-in
// request gets 401 and a new login works.
void DemoPlatform::end_sessions(const std::string& user) {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->tokens, [&](const auto& entry) { return entry.second == user; });
}

namespace {

// Gives nullopt for text that does not parse and also for valid JSON that is not an object, such
// as [1], so callers can look up keys without checking the type again.
std::optional<json> body_json(const RecordedRequest& r) {
  try {
    auto j = json::parse(r.body);
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A missing key and a value of another type both read as an empty string, so {"username": 5} is
// handled like a request without a name.
std::string text_field(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void add_account_routes(test::FakeBackend& be, const std::shared_ptr<DemoPlatform::State>& st) {
  using State = DemoPlatform::State;
  be.route("POST", "/api/auth/login", [st](const RecordedRequest& r) {
    auto body = body_json(r);
    if (!body) return error_answer(400, "bad request");
    const std::string user = text_field(*body, "username");
    {
      // The inner block releases mu before session_for, which locks it again. An unknown name and
      // a wrong password get the same answer.
      std::lock_guard lock(st->mu);
      auto it = st->accounts.find(user);
      if (it == st->accounts.end() || it->second.password != text_field(*body, "password"))
        return error_answer(401, "Неверный логин или пароль");
    }
    return st->session_for(user);
  });
  be.route("POST", "/api/auth/register", [st](const RecordedRequest& r) {
    auto body = body_json(r);
    if (!body) return error_answer(400, "bad request");
    const std::string user = text_field(*body, "username");
    const std::string password = text_field(*body, "password");
    if (user.empty() || password.size() < 6) return error_answer(400, "Имя и пароль (от 6 символов) обязательны");
    {
      std::lock_guard lock(st->mu);
      // The check and the insertion share one lock, so of two simultaneous registrations of a name
      // one succeeds and the other gets 409.
      if (st->accounts.count(user)) return error_answer(409, "Это имя уже занято");
      st->add_account(user, State::Account{password, text_field(*body, "email"), {}});
    }
    return st->session_for(user);
  });
  be.route("POST", "/api/auth/validate", [st](const RecordedRequest& r) {
    auto auth = r.header("Authorization");
    auto user = st->user_of(r);
    if (!user) return error_answer(401, "session expired");
    std::lock_guard lock(st->mu);
    // auth can be dereferenced because user_of returned a user, which needs a header with the
    // Bearer prefix. The reply repeats the caller's token instead of issuing a new one.
    return st->reply_for(*user, auth->substr(7));
  });

  // Routes that only need a signed-in user and answer with fixed demo data.
  auto authed = [&be, st](std::string method, std::string path, json answer, Match match = Match::Exact) {
    be.route(std::move(method), std::move(path),
             [st, body = answer.dump()](const RecordedRequest& r) {
               if (!st->user_of(r)) return error_answer(401, "unauthorized");
               return Answer::json(200, body);
             },
             match);
  };
  authed("POST", "/api/launcher/hwid", json::object());
  authed("POST", "/api/launcher/play-session", json::object());
  authed("POST", "/api/launcher/play-heartbeat", json::object());
  authed("POST", "/api/launcher/telemetry/upload", json::object());
  // Friends, requests and presence per user.
  st->friends.install(be, [st](const RecordedRequest& r) { return st->user_of(r); });
  authed("GET", "/api/pirra/balance",
         json{{"balance", 1500},
              {"recent", json::array({json{{"id", 1},
                                           {"delta", 1500},
                                           {"balance_after", 1500},
                                           {"reason", "topup"},
                                           {"ref_text", "Демо-пополнение"},
                                           {"created_at", 1'760'000'000}}})}});
}

// The profile's routes over the platform's accounts: the password lives in
// the account, everything else in the per-user profiles.
void add_profile_routes(test::FakeBackend& be, const std::shared_ptr<DemoPlatform::State>& st) {
  // The password change compares and replaces under one lock and returns false for an unknown user
  // or a wrong current password. Existing tokens are left alone, so the user stays signed in. The
  // address is asked from be at call time, so each server names itself, and be must outlive the
  // handlers.
  test::add_account_profile_routes(
      be, st->profiles,
      {.user_of = [st](const RecordedRequest& r) { return st->user_of(r); },
       .change_password =
           [st](const std::string& user, const std::string& current, const std::string& next) {
             std::lock_guard lock(st->mu);
             auto it = st->accounts.find(user);
             if (it == st->accounts.end() || it->second.password != current) return false;
             it->second.password = next;
             return true;
           },
       .base_url = [&be] { return be.base_url(); }});
}

}  // namespace

}  // namespace ozo::devplatform
