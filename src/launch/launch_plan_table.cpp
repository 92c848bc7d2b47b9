/*
 * Fills the launch table with the real plan builders, passing every argument on unchanged. The
 * lambdas are matched by position, so their order must follow LaunchPlans; only the second takes
 * the loader name.
 */
#include "launch/launch_game.h"
#include "launch/launch_plans.h"

namespace ozo {

LaunchPlans default_launch_plans() {
  return LaunchPlans{
      [](const auto& pack, const auto& game, const auto& assets, const LaunchContext& ctx) {
        return build_forge_launch(pack, game, assets, ctx);
      },
      [](const auto& pack, const auto& game, const auto& assets, const LaunchContext& ctx, std::string_view loader) {
        return build_fabric_launch(pack, game, assets, ctx, loader);
      },
      [](const auto& pack, const auto& game, const auto& assets, const LaunchContext& ctx) {
        return build_vanilla_launch(pack, game, assets, ctx);
      },
  };
}

}  // namespace ozo
