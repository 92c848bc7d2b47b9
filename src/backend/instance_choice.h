// Which listed instance counts as selected: shared by the App and the
// launch, so it lives beside the instance list.
#pragma once

#include <iterator>
#include <optional>
#include <string>

namespace ozo {

// The selected id when some entry has exactly that id, else the first
// entry's id; nothing for an empty list. Works on any list of records with
// an `id` text (InstanceInfo).
template <class Instances>
std::optional<std::string> resolve_instance_id(const Instances& instances, const std::optional<std::string>& selected) {
  if (std::empty(instances)) return std::nullopt;
  if (selected) {
    for (const auto& entry : instances)
      if (entry.id == *selected) return entry.id;
  }
  return std::begin(instances)->id;
}

// The first entry whose id is the resolved one; null for an empty list.
template <class Instances>
auto find_selected_instance(const Instances& instances, const std::optional<std::string>& selected)
    -> decltype(&*std::begin(instances)) {
  auto id = resolve_instance_id(instances, selected);
  if (!id) return nullptr;
  for (const auto& entry : instances)
    if (entry.id == *id) return &entry;
  return nullptr;
}

}  // namespace ozo
