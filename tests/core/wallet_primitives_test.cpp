// The cipher's building blocks against their published test vectors.
#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"
#include "core/wallet_crypto.h"

namespace murn::wallet_crypto {
namespace {

// H dereferences the optional from TryParseHex unchecked, so every hex literal passed to it must
// parse.
Bytes H(const std::string& hex) { return *TryParseHex(hex); }
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& a) {
  return BytesToHex(a.data(), a.size());
}
// Range fills n bytes counting up from from, wrapping at 256; Range(0x80, 32) gives 0x80 to 0x9f.
Bytes Range(uint8_t from, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// These texts serve as plaintexts for the cipher vectors and as messages for the MAC vectors
// below.
const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
    "be it.";
const std::string kIetf =
    "Any submission to the IETF intended by the Contributor for publication as all or part of an IETF "
    "Internet-Draft or RFC and any statement made within the context of an IETF activity is considered an \"IETF "
    "Contribution\". Such statements include oral statements in IETF sessions, as well as written and electronic "
    "communications made at any time or place, which are addressed to";
const std::string kJabberwock =
    "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\nAll mimsy were the borogoves,\nAnd the "
    "mome raths outgrabe.";

// Block runs the cipher once at counter and checks that state word 12 then holds counter + 1, so
// the counter lives in that word and advances by one per block; the result is 128 hex characters.
std::string Block(const Bytes& key, const Bytes& nonce, uint32_t counter) {
  ChaCha20 c(key.data(), nonce.data(), counter);
  uint8_t out[64];
  c.block(out);
  EXPECT_EQ(c.state[12], counter + 1);
  return BytesToHex(out, sizeof out);
}

// Encrypt XORs the key stream, starting at counter, into a copy of text in place and returns the
// ciphertext as hex.
std::string Encrypt(const Bytes& key, const Bytes& nonce, uint32_t counter, const std::string& text) {
  Bytes data = B(text);
  ChaCha20(key.data(), nonce.data(), counter).Apply(data.data(), data.size());
  return BytesToHex(data);
}

TEST(ChaCha20, BlockFunction) {
  const Bytes zero(32, 0), zero_nonce(12, 0);
  // key_one has only its last byte set to 1, key_ff its second byte to 0xff, and nonce_two its
  // last byte to 2, so each case changes one input against the all-zero key and nonce.
  Bytes key_one(32, 0);
  key_one[31] = 1;
  Bytes key_ff(32, 0);
  key_ff[1] = 0xff;
  Bytes nonce_two(12, 0);
  nonce_two[11] = 2;
  struct Case {
    Bytes key, nonce;
    uint32_t counter;
    const char* out;
  } cases[] = {
      {Range(0, 32), H("000000090000004a00000000"), 1,
       "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4ed2826446079faa0914c2d705d98b02a2b5129cd1de"
       "164eb9cbd083e8a2503c4e"},
      {zero, zero_nonce, 0,
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d7724e03fb8d84a376a43b8f415"
       "18a11cc387b669b2ee6586"},
      {zero, zero_nonce, 1,
       "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed29b721769ce64e43d57133b074d839d531ed1f2851"
       "0afb45ace10a1f4b794d6f"},
      {key_one, zero_nonce, 1,
       "3aeb5224ecf849929b9d828db1ced4dd832025e8018b8160b82284f3c949aa5a8eca00bbb4a73bdad192b5c42f73f2fd4e273644c8"
       "b36125a64addeb006c13a0"},
      {key_ff, zero_nonce, 2,
       "72d54dfbf12ec44b362692df94137f328fea8da73990265ec1bbbea1ae9af0ca13b25aa26cb4a648cb9b9d1be65b2c0924a66c54d5"
       "45ec1b7374f4872e99f096"},
      {zero, nonce_two, 0,
       "c2c64d378cd536374ae204b9ef933fcd1a8b2288b3dfa49672ab765b54ee27c78a970e0e955c14f3a88e741b97c286f75f8fc299e8"
       "148362fa198a39531bed6d"},
  };
  // Each case checks one 64-byte block for its key, nonce and counter.
  for (const auto& c : cases) EXPECT_EQ(Block(c.key, c.nonce, c.counter), c.out);

  // The one-time Poly1305 key is the first 32 bytes of block 0.
  EXPECT_EQ(Block(Range(0x80, 32), H("000000000001020304050607"), 0).substr(0, 64),
            "8ad5a08b905f81cc815040274ab29471a833b637e3fd0da508dbb8e2fdd1a646");
}

TEST(ChaCha20, Encryption) {
  // The plaintext starts at counter 1 here, as the blob code does for its ciphertext.
  EXPECT_EQ(Encrypt(Range(0, 32), H("000000000000004a00000000"), 1, kSunscreen),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639d6"
            "24e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf74a3"
            "5be6b40b8eedf2785e42874d");
  Bytes key_one(32, 0);
  key_one[31] = 1;
  Bytes nonce_two(12, 0);
  nonce_two[11] = 2;
  // Encrypting 64 zero bytes at counter 0 must give block 0 itself, which ties Apply to block.
  EXPECT_EQ(Encrypt(Bytes(32, 0), Bytes(12, 0), 0, std::string(64, '\0')),
            Block(Bytes(32, 0), Bytes(12, 0), 0));
  // kIetf spans several 64-byte blocks, so this checks that Apply moves from one block's key
  // stream to the next.
  EXPECT_EQ(Encrypt(key_one, nonce_two, 1, kIetf),
            "a3fbf07df3fa2fde4f376ca23e82737041605d9f4f4f57bd8cff2c1d4b7955ec2a97948bd3722915c8f3d337f7d370050e9e96"
            "d647b7c39f56e031ca5eb6250d4042e02785ececfa4b4bb5e8ead0440e20b6e8db09d881a7c6132f420e52795042bdfa7773d8"
            "a9051447b3291ce1411c680465552aa6c405b7764d5e87bea85ad00f8449ed8f72d0d662ab052691ca66424bc86d2df80ea41f"
            "43abf937d3259dc4b2d0dfb48a6c9139ddd7f76966e928e635553ba76c5c879d7b35d49eb2e62b0871cdac638939e25e8a1e0e"
            "f9d5280fa8ca328b351c3c765989cbcf3daa8b6ccc3aaf9f3979c92b3720fc88dc95ed84a1be059c6499b9fda236e7e818b04b"
            "0bc39c1e876b193bfe5569753f88128cc08aaa9b63d1a16f80ef2554d7189c411f5869ca52c5b83fa36ff216b9c1d30062bebc"
            "fd2dc5bce0911934fda79a86f6e698ced759c3ff9b6477338f3da4f9cd8514ea9982ccafb341b2384dd902f3d1ab7ac61dd29c"
            "6f21ba5b862f3730e37cfdc4fd806c22f221");
  // Counter 42 checks a start other than 0 and 1.
  EXPECT_EQ(Encrypt(H("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0"), nonce_two, 42,
                    kJabberwock),
            "62e6347f95ed87a45ffae7426f27a1df5fb69110044c0d73118effa95b01e5cf166d3df2d721caf9b21e5fb14c616871fd84c5"
            "4f9d65b283196c7fe4f60553ebf39c6402c42234e32a356b3e764312a61a5532055716ead6962568f87d3f3f7704c6a8d1bcd1"
            "bf4d50d6154b6da731b187b58dfd728afa36757a797ac188d1");
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n--) out += s;
  return out;
}

// Tag MACs data under a 32-byte key and returns the 16-byte tag as 32 hex characters.
std::string Tag(const Bytes& key, const Bytes& data) { return Hex(poly1305_tag(key.data(), data.data(), data.size())); }

TEST(Poly1305, Vectors) {
  // With an all-zero r half, the third case's tag equals s3 itself: the accumulated sum stays zero
  // and the tag is s alone.
  const std::string s3 = "36e5f6b5c5e06070f0efca96227a863e";
  const std::string zero16(32, '0');
  // key joins an r half and an s half, each 32 hex characters, into one 32-byte key, r first.
  auto key = [](const std::string& r, const std::string& s) { return H(r + s); };
  // r2 and r1 have only their first byte set, so read little-endian they are 2 and 1.
  const std::string r2 = "02" + std::string(30, '0'), r1 = "01" + std::string(30, '0');
  const std::string r10 = "01000000000000000400000000000000";
  const std::string ff(32, 'f');
  const std::string d10 =
      "e33594d7505e43b900000000000000003394d7505e4379cd010000000000000000000000000000000000000000000000";
  // Worked case with r = 2 and s = 0: sixteen 0xff bytes plus the added high bit make m = 2^129 −
  // 1, and 2m = 2^130 − 2 reduces modulo 2^130 − 5 to 3, the expected tag 03. With fd followed by
  // fifteen 0xff, 2m = 2^130 − 6 is already below the modulus and keeps its low 128 bits, fa
  // followed by ff.
  struct Case {
    Bytes key, data;
    const char* tag;
  } cases[] = {
      {H("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"), B("Cryptographic Forum Research Group"),
       "a8061dc1305136c6c22b8baf0c0127a9"},
      {Bytes(32, 0), Bytes(64, 0), "00000000000000000000000000000000"},
      {key(zero16, s3), B(kIetf), "36e5f6b5c5e06070f0efca96227a863e"},
      {key(s3, zero16), B(kIetf), "f3477e7cd95417af89a6b8794c310cf0"},
      {H("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0"), B(kJabberwock),
       "4541669a7eaaee61e708dc7cbcc5eb62"},
      // The cases that catch carry and reduction faults.
      {key(r2, zero16), H(ff), "03000000000000000000000000000000"},
      {key(r2, ff), H(r2), "03000000000000000000000000000000"},
      {key(r1, zero16), H(ff + "f0" + Repeat("ff", 15) + "11" + Repeat("00", 15)),
       "05000000000000000000000000000000"},
      {key(r1, zero16), H(ff + "fb" + Repeat("fe", 15) + Repeat("01", 16)), "00000000000000000000000000000000"},
      {key(r2, zero16), H("fd" + std::string(30, 'f')), "faffffffffffffffffffffffffffffff"},
      {key(r10, zero16), H(d10 + "01" + std::string(30, '0')), "14000000000000005500000000000000"},
      {key(r10, zero16), H(d10), "13000000000000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tag(c.key, c.data), c.tag);
}

// The AEAD construction over the same one-time key gives the published AEAD
// tag, while the blob's tag covers the ciphertext alone.
TEST(Poly1305, BlobTagIsNotTheAeadTag) {
  // block0 comes from counter 0 and the ciphertext from counter 1, so the one-time key and the
  // encryption never share key stream.
  const Bytes key = Range(0x80, 32), nonce = H("070000004041424344454647");
  uint8_t block0[64];
  ChaCha20(key.data(), nonce.data(), 0).block(block0);
  EXPECT_EQ(BytesToHex(block0, 32), "7bac2b252db447af09b67a55a4e955840ae1d6731075d9eb2a9375783ed553ff");
  Bytes ct = B(kSunscreen);
  ChaCha20(key.data(), nonce.data(), 1).Apply(ct.data(), ct.size());
  EXPECT_EQ(BytesToHex(ct).substr(0, 32), "d31a8d34648e60db7b86afbc53ef7ec2");

  // The tag over ct alone, keyed with the first 32 bytes of block0: the form of tag the blob
  // carries.
  EXPECT_EQ(Hex(poly1305_tag(block0, ct.data(), ct.size())), "6ef36802f51c90416044750360ee32d3");

  // The 12-byte AAD is padded to 16, the 114-byte ciphertext to 128, and the two lengths follow as
  // 64-bit little-endian values: 160 bytes, ten blocks.
  Bytes mac = H("50515253c0c1c2c3c4c5c6c7");
  mac.resize(16, 0);
  AppendBytes(mac, ct);
  mac.resize((mac.size() + 15) / 16 * 16, 0);
  AppendU64LE(mac, 12);
  AppendU64LE(mac, ct.size());
  Poly1305 p(block0);
  // The flag passed to block is true only on the last 16-byte block.
  for (size_t i = 0; i < mac.size(); i += 16) p.block(mac.data() + i, 16, i + 16 == mac.size());
  // The same one-time key over this longer input gives a tag different from the ciphertext-only
  // one above.
  EXPECT_EQ(Hex(p.finish()), "1ae10b594f09e26a7e902ecbd0600691");
}

TEST(HmacSha256, Rfc4231) {
  struct Case {
    Bytes key, data;
    const char* mac;
  } cases[] = {
      {Bytes(20, 0x0b), B("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {B("Jefe"), B("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {Range(1, 25), Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(20, 0x0c), B("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},  // first 128 bits
      {Bytes(131, 0xaa), B("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       B("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // A key of exactly one block is used as it stands; an empty key is all zeros.
      {Bytes(64, 'k'), B("x"), "f91c4c403625fb06910ef93999265bbd2d62baeaec6ff36455498cc124fe3e66"},
      {Bytes(), Bytes(), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  // Only as many hex characters as the expected value holds are compared, so the truncated case
  // checks its first 32.
  for (const auto& c : cases) {
    std::string mac = Hex(HMAC_SHA256(c.key.data(), c.key.size(), c.data.data(), c.data.size()));
    EXPECT_EQ(mac.substr(0, std::string(c.mac).size()), c.mac);
  }
}

TEST(Pbkdf2, Vectors) {
  struct Case {
    std::string password;
    Bytes salt;
    uint32_t iterations;
    const char* key;
  } cases[] = {
      {"passwd", B("salt"), 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", B("NaCl"), 80'000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
      {"password", B("salt"), 4'096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"correct horse", Range(0, 32), 300'000, "0d50b5404eaf1e8633fe5d6c7191286e0f8664296688678b90302df3536c41e1"},
  };
  for (const auto& c : cases) {
    // The result is a fixed 32 bytes, so each expected key is 64 hex characters; the last case
    // uses the password and salt of the blob tests' fixed vector.
    Bytes32 key = PBKDF2_HMAC_SHA256(reinterpret_cast<const uint8_t*>(c.password.data()), c.password.size(),
                                     c.salt.data(), c.salt.size(), c.iterations);
    EXPECT_EQ(Hex(key), c.key) << c.password;
  }
}

}  // namespace
}  // namespace murn::wallet_crypto
