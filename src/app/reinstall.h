// The full reinstall of one project: what it removes from the data folder,
// on a worker, before Play downloads the project anew.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/repaint.h"

namespace ozo {

// The one message of "ozo-reinstall".
struct ReinstallOutcome {
  std::string id;
  // "pack: …" and "pool: …", in that order; empty: everything went.
  std::vector<std::string> failures;
};

// Removes what was downloaded for the instance folder `instance` (already
// checked to be <data>/instances/<plain id>): its pack; the pool entries
// that pack linked and no other file still links (another project's pack
// keeps its entries, so a game running from it loses nothing); both Java
// runtimes; the game's logs and crash reports. The worlds, the game's
// settings and every other project stay. Returns the failures that matter.
std::vector<std::string> wipe_instance_downloads(const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& instance);

// Body of "ozo-reinstall": the wipe, its one outcome, one repaint.
void reinstall_thread(Sender<ReinstallOutcome> tx, std::filesystem::path data_dir, std::filesystem::path instance,
                      std::string id, RepaintHandle repaint);

}  // namespace ozo
