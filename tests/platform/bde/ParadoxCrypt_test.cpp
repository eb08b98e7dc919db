/*
 * Checks the password checksum and the two in-place ciphers of Paradox files against known bytes
 * and by round trips. The checksum of a password is the 32-bit key that the ciphers take; data
 * blocks are also scrambled by their block number, blob chunks by the key alone. One test works on
 * sample files and skips without them, the other on random bytes under several keys and block
 * numbers.
 */
#include "platform/bde/ParadoxCrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, which the size assertions of the caller then
// catch.
std::vector<std::uint8_t> ReadSample(const std::string& relative) {
  std::ifstream in(std::string(KZ_SAMPLES_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ParadoxCrypt, ChecksumsMatchTheKnownKeys) {
  const struct {
    std::string password;
    std::uint32_t key;
  } cases[] = {
      {"123", 0x0A25E09A}, {"secret", 0x6E25449A}, {"Secret", 0xAF2EC438}, {"kz-secret", 0x679ADF8B}, {"", 0},
      {"a", 0x35FFEEAB},
  };
  for (const auto& c : cases) EXPECT_EQ(bde::PasswordChecksum(c.password), c.key) << c.password;
  // Both sides of the length limit: 255 characters still give a key, while 256 give 0, the same as
  // an empty password.
  EXPECT_NE(bde::PasswordChecksum(std::string(255, 'x')), 0u);
  EXPECT_EQ(bde::PasswordChecksum(std::string(256, 'x')), 0u);
}

TEST(ParadoxCrypt, DecryptsAndReencryptsTheSharedSamples) {
  if (!std::filesystem::is_directory(KZ_SAMPLES_DIR)) GTEST_SKIP() << "no sample tables at " KZ_SAMPLES_DIR;
  const std::uint32_t key = 0x0A25E09A;

  const std::vector<std::uint8_t> db = ReadSample("public/paradoxdriver/encrypt/encrypted.db");
  ASSERT_GE(db.size(), 4096u);
  // The header takes the first 2048 bytes, so block 1 is the 2048 bytes after it.
  const std::vector<std::uint8_t> stored(db.begin() + 2048, db.begin() + 4096);
  std::vector<std::uint8_t> block = stored;
  bde::DecryptDataBlock(key, 1, block.data(), block.size());
  // Six bytes of block header come first: two zero links and the last record's offset, 0x66 = 102
  // = 3 * 34, which means four records of 34 bytes. Then follow the number 1, stored high byte
  // first with its top bit flipped, and the text "Value 1".
  const std::vector<std::uint8_t> plain = {0x00, 0x00, 0x00, 0x00, 0x66, 0x00, 0x80, 0x00, 0x00, 0x01, 0x56,
                                           0x61, 0x6C, 0x75, 0x65, 0x20, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 22), plain);
  bde::EncryptDataBlock(key, 1, block.data(), block.size());
  // Comparing the whole block also covers the bytes after the ones listed above.
  EXPECT_EQ(block, stored);

  const std::vector<std::uint8_t> mb = ReadSample("public/paradoxdriver/encrypt/encryptedmemo.mb");
  ASSERT_GE(mb.size(), 4096u);
  const std::vector<std::uint8_t> mbStored(mb.begin(), mb.begin() + 4096);
  std::vector<std::uint8_t> head = mbStored;
  bde::DecryptBlobChunks(key, head.data(), head.size());
  const std::vector<std::uint8_t> mbPlain = {0x00, 0x01, 0x00, 0x01, 0x00, 0x82, 0x73, 0x02,
                                             0x00, 0x29, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(head.begin(), head.begin() + 16), mbPlain);
  bde::EncryptBlobChunks(key, head.data(), head.size());
  EXPECT_EQ(head, mbStored);
}

TEST(ParadoxCrypt, EncryptionDependsOnKeyAndBlockAndIsUndone) {
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::uint8_t> plain(4096);
  for (auto& b : plain) b = static_cast<std::uint8_t>(random());
  // Chunks 0 and 1 hold the same bytes: data blocks scramble them apart
  // (chunk number), blob files alike.
  std::copy(plain.begin(), plain.begin() + 256, plain.begin() + 256);
  const auto sameFirstChunks = [](const std::vector<std::uint8_t>& v) {
    return std::equal(v.begin(), v.begin() + 256, v.begin() + 256);
  };
  for (std::uint32_t key : {0x0A25E09Au, 0x679ADF8Bu, 0x00000001u}) {
    for (std::uint32_t n : {1u, 2u, 255u, 256u, 65535u}) {
      std::vector<std::uint8_t> block = plain;
      bde::EncryptDataBlock(key, n, block.data(), block.size());
      EXPECT_NE(block, plain);
      std::vector<std::uint8_t> other = plain;
      // The neighbouring number is the hardest one to tell apart; 255 against 256 also crosses a
      // byte boundary.
      bde::EncryptDataBlock(key, n + 1, other.data(), other.size());
      EXPECT_NE(block, other) << "block number must matter";
      EXPECT_FALSE(sameFirstChunks(block));
      bde::DecryptDataBlock(key, n, block.data(), block.size());
      EXPECT_EQ(block, plain);
    }
    std::vector<std::uint8_t> blob = plain;
    bde::EncryptBlobChunks(key, blob.data(), blob.size());
    EXPECT_NE(blob, plain);
    EXPECT_TRUE(sameFirstChunks(blob));
    bde::DecryptBlobChunks(key, blob.data(), blob.size());
    EXPECT_EQ(blob, plain);
  }
}

}  // namespace
