// A data folder in a fresh temporary folder for the file pool's tests: the
// pool lives under `data`, one instance's pack beside it, and downloads land
// as temporary files the pool takes in.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/pack_fixtures.h"
#include "support/temp_dir.h"
#include "sync/pool.h"

namespace ozo::test {

class PoolFixture : public ::testing::Test {
 protected:
  TempDir tmp;
  std::filesystem::path data = tmp / "data";
  std::filesystem::path pack = tmp / "data/instances/one/pack";

  // A downloaded temporary file holding `content`.
  std::filesystem::path tmp_file(const std::string& name, std::string_view content) {
    write_test_file(tmp.path(), "downloads/" + name, content);
    return tmp / ("downloads/" + name);
  }
  // The plain files directly in the pool's root (none belong there).
  std::size_t entries_in_pool_root() {
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(pool_root(data)))
      if (e.is_regular_file()) ++n;
    return n;
  }
};

}  // namespace ozo::test
