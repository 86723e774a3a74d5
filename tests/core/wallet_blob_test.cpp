// The key blob: layout, a vector computed independently, and every way a
// blob can be refused. Each decryption costs a full key derivation, so cases
// share blobs where they can.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/compat_random.h"
#include "core/hex.h"
#include "core/wallet_crypto.h"

namespace murn::wallet_crypto {
namespace {

// The expected messages spell the dash as UTF-8 escape bytes, so each comparison below checks the
// exact bytes the library throws.
const char kTooSmall[] = "Invalid wallet file \xE2\x80\x94 too small";
const char kFailed[] = "Wallet decryption failed \xE2\x80\x94 wrong password or file corrupted";
const char kCsprng[] = "CSPRNG failure \xE2\x80\x94 cannot generate salt/nonce safely";

// Salt and Nonce give fixed inputs, bytes 0x00 to 0x1f and 0xa0 to 0xab, so EncryptWalletWith
// returns the same blob every run; each stored hex vector starts with exactly these 44 bytes.
Bytes32 Salt() {
  Bytes32 s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);
  return s;
}
Bytes12 Nonce() {
  Bytes12 n;
  for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<uint8_t>(0xa0 + i);
  return n;
}

// The error text DecryptWallet throws, or "" when it succeeds.
std::string DecryptError(const Bytes& blob, const std::string& password) {
  // Only std::runtime_error is caught; an exception of another type escapes and fails the test
  // instead of being read as a message.
  try {
    DecryptWallet(blob, password);
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

TEST(WalletBlob, MessagesUseTheEmDash) {
  EXPECT_STREQ(ERR_TOO_SMALL, kTooSmall);
  EXPECT_STREQ(ERR_DECRYPT, kFailed);
  EXPECT_STREQ(ERR_CSPRNG, kCsprng);
}

TEST(WalletBlob, MatchesIndependentVector) {
  // The expected hex is 32 salt bytes, 12 nonce bytes and a 16-byte tag: 60 bytes and no
  // ciphertext, since the plaintext is empty.
  Bytes empty = EncryptWalletWith("", "correct horse", Salt(), Nonce());
  EXPECT_EQ(BytesToHex(empty),
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1fa0a1a2a3a4a5a6a7a8a9aaab05d9d797a70b20"
            "92b2d049a0aa25174e");
  EXPECT_EQ(DecryptWallet(empty, "correct horse"), "");

  // 71 bytes with zero bytes inside: key-stream blocks 1 and 2.
  std::string plain("secret\0key\0", 11);
  // Adding bytes 0 to 59 to the 11 fixed bytes gives 71, so the hex below is the 60-byte header
  // followed by 71 ciphertext bytes.
  for (int i = 0; i < 60; ++i) plain.push_back(static_cast<char>(i));
  Bytes blob = EncryptWalletWith(plain, "correct horse", Salt(), Nonce());
  EXPECT_EQ(BytesToHex(blob),
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1fa0a1a2a3a4a5a6a7a8a9aaabdd09097fcf2634"
            "5b93922ae33480b71bbc6d251397ad7c511554ed4287ca23a679f968099f13bea5226986e85c0a6cd4caba8f16982420629"
            "8f9ef121b833fb8314055bb5a6454468251f9d7d8a66a0b03d2451f204eb3");
  std::string back = DecryptWallet(blob, "correct horse");
  // The size is checked apart from the content, so a result cut short at an embedded zero shows up
  // as a length error.
  EXPECT_EQ(back.size(), 71u);
  EXPECT_EQ(back, plain);
}

// 64 bytes take one key-stream block, 65 bytes a second one: byte 64 of the
// ciphertext is the first byte of block 2.
TEST(WalletBlob, BlockBoundary) {
  const std::string password = "pw";
  Bytes b64 = EncryptWalletWith(std::string(64, '\0'), password, Salt(), Nonce());
  Bytes b65 = EncryptWalletWith(std::string(65, '\0'), password, Salt(), Nonce());
  // Each blob is the 60-byte header plus one ciphertext byte per plaintext byte.
  ASSERT_EQ(b64.size(), 60u + 64);
  ASSERT_EQ(b65.size(), 60u + 65);
  // Same key, nonce and zero plaintext, so the first 64 ciphertext bytes must be equal; a key
  // stream that depended on the plaintext length would fail here.
  EXPECT_TRUE(std::equal(b64.begin() + 60, b64.end(), b65.begin() + 60));

  // The key is derived by hand from the password, the 32-byte salt and WALLET_KDF_ITERATIONS, and
  // the cipher starts at counter 1; with zero plaintext the ciphertext is the raw key stream and
  // can be compared directly.
  Bytes32 key = PBKDF2_HMAC_SHA256(reinterpret_cast<const uint8_t*>(password.data()), password.size(), Salt().data(),
                                   32, WALLET_KDF_ITERATIONS);
  uint8_t block1[64], block2[64];
  ChaCha20 c(key.data(), Nonce().data(), 1);
  // Each block() call writes the next counter's 64 bytes, so block1 is counter 1 and block2
  // counter 2.
  c.block(block1);
  c.block(block2);
  EXPECT_TRUE(std::equal(block1, block1 + 64, b64.begin() + 60));
  EXPECT_EQ(b65[60 + 64], block2[0]);

  EXPECT_EQ(DecryptWallet(b64, password), std::string(64, '\0'));
  EXPECT_EQ(DecryptWallet(b65, password), std::string(65, '\0'));
}

TEST(WalletBlob, SizeChecks) {
  // 59 bytes is one short of the 60-byte header; both it and an empty blob get the size message,
  // not the decryption one.
  EXPECT_EQ(DecryptError(Bytes(59, 0), "pw"), kTooSmall);
  EXPECT_EQ(DecryptError(Bytes(), "pw"), kTooSmall);
  // 60 bytes is a well-formed empty blob; its zero tag is wrong.
  EXPECT_EQ(DecryptError(Bytes(60, 0), "pw"), kFailed);
}

TEST(WalletBlob, TamperedFieldsAndWrongPassword) {
  const std::string password = "hunter2";
  const Bytes blob = EncryptWalletWith("private key", password, Salt(), Nonce());
  ASSERT_EQ(DecryptWallet(blob, password), "private key");
  struct Flip {
    const char* field;
    size_t at;
  } flips[] = {{"salt", 0}, {"salt", 31}, {"nonce", 32}, {"nonce", 43}, {"tag", 44},
               {"tag", 59}, {"ciphertext", 60}, {"ciphertext", 70}};
  // Each case flips the lowest bit of one byte at both ends of every field: salt 0 and 31, nonce
  // 32 and 43, tag 44 and 59, ciphertext 60 and 70, the last byte of the 11-byte "private key".
  for (const auto& f : flips) {
    // Each flip works on a fresh copy, so only one byte differs from the good blob.
    Bytes bad = blob;
    bad[f.at] ^= 0x01;
    EXPECT_EQ(DecryptError(bad, password), kFailed) << f.field << " byte " << f.at;
  }
  // A wrong or empty password gets the same message as a tampered blob.
  EXPECT_EQ(DecryptError(blob, "hunter3"), kFailed);
  EXPECT_EQ(DecryptError(blob, ""), kFailed);
  // An extra trailing byte lengthens the ciphertext, so the stored tag no longer matches it.
  Bytes longer = blob;
  longer.push_back(0);
  EXPECT_EQ(DecryptError(longer, password), kFailed);
}

TEST(WalletBlob, FreshSaltAndNonceEachTime) {
  // 64 bytes is the 60-byte header plus the 4 bytes of "same".
  Bytes a = EncryptWallet("same", "pw");
  Bytes b = EncryptWallet("same", "pw");
  ASSERT_EQ(a.size(), 64u);
  // Bytes 0 to 31 are the salt and 32 to 43 the nonce; both must differ between the two calls.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 32), Bytes(b.begin(), b.begin() + 32));
  EXPECT_NE(Bytes(a.begin() + 32, a.begin() + 44), Bytes(b.begin() + 32, b.begin() + 44));
  EXPECT_EQ(DecryptWallet(a, "pw"), "same");
  EXPECT_EQ(DecryptWallet(b, "pw"), "same");
}

TEST(WalletBlob, EmptyAndLongPasswords) {
  // An empty password still encrypts and decrypts with itself.
  Bytes empty_pw = EncryptWalletWith("x", "", Salt(), Nonce());
  EXPECT_EQ(DecryptWallet(empty_pw, ""), "x");
  const std::string long_pw(100, 'p');  // hashed first, being longer than a block
  Bytes long_blob = EncryptWalletWith("y", long_pw, Salt(), Nonce());
  EXPECT_EQ(DecryptWallet(long_blob, long_pw), "y");
  // The first 64 characters of the long password are refused, so all 100 count.
  EXPECT_EQ(DecryptError(long_blob, long_pw.substr(0, 64)), kFailed);
}

TEST(WalletBlob, RandomSourceFailureThrows) {
  struct Restore {
    // The destructor runs even when an assertion leaves the test early, so passing an empty
    // function restores the default source for later tests.
    ~Restore() { compat::SetRandomSourceForTesting({}); }
  } restore;
  int calls = 0;
  // Failing the first draw (salt) and the second (nonce) both refuse.
  for (int fail_at : {1, 2}) {
    // calls is captured by reference and reset each round, so the fake's count restarts for each
    // fail_at.
    calls = 0;
    compat::SetRandomSourceForTesting([&](uint8_t* out, size_t len) {
      std::fill(out, out + len, uint8_t{0});
      // The fake fills out with zeros and reports failure only on the call numbered fail_at.
      return ++calls != fail_at;
    });
    try {
      EncryptWallet("secret", "pw");
      // ADD_FAILURE records the fault without leaving the loop, so both draws are checked.
      ADD_FAILURE() << "no exception when draw " << fail_at << " fails";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), kCsprng);
    }
  }
}

}  // namespace
}  // namespace murn::wallet_crypto
