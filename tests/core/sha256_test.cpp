#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace ozo {
namespace {

TEST(Sha256Hex, RendersLowerCaseHexInOneCallOrInPieces) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string text(100'000, 'x');
  Sha256 pieces;
  for (std::size_t at = 0; at < text.size(); at += 7777) pieces.update(std::string_view(text).substr(at, 7777));
  EXPECT_EQ(pieces.hex(), sha256_hex(text));
}

TEST(Sha256Equal, IgnoresCaseButNotLengthOrBlanks) {
  EXPECT_TRUE(sha256_equal("abcDEF", "ABCdef"));
  EXPECT_FALSE(sha256_equal("abc", "abc "));
  EXPECT_FALSE(sha256_equal("abc", "abd"));
  EXPECT_TRUE(sha256_equal("", ""));
}

}  // namespace
}  // namespace ozo
