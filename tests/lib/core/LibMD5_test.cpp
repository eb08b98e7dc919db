/*
 * Compares MD5Hex with the digests of the published MD5 test suite, then checks that it hashes raw
 * bytes, whatever their encoding and including embedded zeros.
 */
#include "lib/core/LibMD5.h"

#include <gtest/gtest.h>

#include "lib/core/LibStr.h"
#include "tests/support/TestSupport.h"

TEST(LibMD5, RFC1321TestSuite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto [text, digest] : suite) EXPECT_EQ(MD5Hex(text), digest) << text;
}

TEST(LibMD5, DigestsTheBytesAsStored) {
  const std::string utf8 = "表";
  const std::string sjis = kztest::Sjis(utf8);
  EXPECT_NE(MD5Hex(sjis), MD5Hex(utf8));
  // The explicit length keeps the zero byte and the b in the string. Hashing up to the zero would
  // give the digest of "a", which the next line rules out.
  EXPECT_EQ(MD5Hex(std::string("a\0b", 3)).size(), 32u);
  EXPECT_NE(MD5Hex(std::string("a\0b", 3)), MD5Hex("a"));
  const std::string upper = MapString(MD5Hex("abc"), LCMAP_UPPERCASE);
  EXPECT_EQ(upper, "900150983CD24FB0D6963F7D28E17F72");
}
