/*
 * Maps the feed's JSON onto the release structs: Releases holds ReleaseEntry objects, which hold
 * DeltaEntry objects, with one read_json overload for each. A value that is not an object gives a
 * type error at each of these levels.
 */
#include "update/releases.h"

#include "core/json.h"

namespace ozo {

json::Status read_json(const json::Value& v, DeltaEntry& out) {
  if (!v.is_object()) return json::invalid_type(v, "struct DeltaEntry");
  json::ObjectReader r(v);
  // The digest and size may be left out; fetch_delta allows for an empty digest.
  r.required("from", out.from).required("url", out.url).field("sha256", out.sha256).field("size", out.size);
  return r.finish();
}

json::Status read_json(const json::Value& v, ReleaseEntry& out) {
  if (!v.is_object()) return json::invalid_type(v, "struct ReleaseEntry");
  json::ObjectReader r(v);
  r.required("version", out.version)
      .required("url", out.url)
      .required("sha256", out.sha256)
      .field("size", out.size)
      .required("sig", out.sig)
      .field("deltas", out.deltas);
  return r.finish();
}

json::Status read_json(const json::Value& v, Releases& out) {
  if (!v.is_object()) return json::invalid_type(v, "struct Releases");
  json::ObjectReader r(v);
  r.required("latest", out.latest).field("versions", out.versions);
  return r.finish();
}

Result<Releases> parse_releases(std::string_view text) { return json::read<Releases>(text); }

}  // namespace ozo
