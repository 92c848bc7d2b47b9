/*
 * Assembles the command for Fabric and Quilt packs, which share one plan and differ only in the
 * loader document they read. The order of the steps is the order on the command line: common JVM
 * options, loader JVM options, class path, main class, game arguments. Java hands everything after
 * the main class to the game, so a JVM option must be added before it.
 */
#include "launch/jvm_filter.h"
#include "launch/launch_plans.h"
#include "launch/plan_blocks.h"
#include "launch/plan_common.h"

namespace ozo {

namespace fs = std::filesystem;

Result<GameCommand> fabric_launch_command(const fs::path& pack_dir, const fs::path& game_dir,
                                          const fs::path& assets_dir, const LaunchContext& context,
                                          std::string_view loader) {
  const fs::path loader_doc = pack_dir / (loader == "quilt" ? "quilt-version.json" : "fabric-version.json");
  const std::string classpath = join_path_texts(collect_library_classpath(pack_dir));
  auto command = plan::begin_command(game_dir, context);
  if (!command) return command;

  std::vector<std::string> loader_jvm;
  if (auto doc = read_nf_version(loader_doc); doc && doc->arguments) {
    // Values under `rules` are kept here, unlike in the game arguments; filter_jvm_args then works
    // on the complete list.
    for (const auto& v : doc->arguments->jvm)
      for (auto& s : collect_value_strings(v)) loader_jvm.push_back(std::move(s));
    loader_jvm = filter_jvm_args(std::move(loader_jvm));
  }
  // Runs even when the loader document gave nothing, so it may start from an empty list.
  ensure_securejarhandler_export(loader_jvm);
  for (auto& a : loader_jvm) command->arg(std::move(a));

  command->arg("-cp").arg(classpath);

  std::string main_class = context.manifest.main_class;
  // The manifest's main class is the fallback: it stays when the document is unusable or its
  // mainClass is not a string.
  if (auto doc = read_json_document(loader_doc)) {
    if (const auto* m = json_member(*doc, "mainClass"); m && m->is_string()) main_class = m->as_string();
  }
  command->arg(std::move(main_class));

  for (auto& a : plan::loader_game_args(pack_dir, loader_doc, game_dir, assets_dir, context))
    command->arg(std::move(a));
  return command;
}

Result<GameProcess> build_fabric_launch(const fs::path& pack_dir, const fs::path& game_dir,
                                        const fs::path& assets_dir, const LaunchContext& context,
                                        std::string_view loader) {
  return plan::spawn(fabric_launch_command(pack_dir, game_dir, assets_dir, context, loader), game_dir);
}

}  // namespace ozo
