// Published test vectors for the hash primitives, shared by the native and the Windows tests so
// that both implementations are held to the same answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb::test {

// Holds inputs and expected answers for SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256. Each table is
// built anew on a call and returned by value, and a check walks through it, using the name to mark
// a failing case. Inputs are byte vectors, so they can hold zeros and bytes that are not text.
// Answers are lowercase hex, and their length matters: it sets how much of a MAC is compared and
// how many key bytes are derived.
inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
inline std::vector<std::uint8_t> repeated(std::uint8_t b, std::size_t n) { return std::vector<std::uint8_t>(n, b); }

// The digest is compared as text with the output of to_hex, so it must be 64 lowercase digits.
struct Sha256Vector {
  std::string name;
  std::vector<std::uint8_t> message;
  std::string digest_hex;
};

// FIPS 180-4 examples (and the empty message).
inline std::vector<Sha256Vector> sha256_vectors() {
  // The lengths exercise the padding. The 56-byte message needs one marker byte and an 8-byte
  // length, 65 bytes in all, and so spills into a second 64-byte block. A million bytes are
  // exactly 15625 blocks, so the padding fills a block of its own.
  return {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two_blocks", bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million_a", repeated('a', 1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

// Only as many digits as mac_hex has are compared: the truncated case gives 32 digits and so
// checks the first 16 bytes.
struct HmacVector {
  std::string name;
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> message;
  std::string mac_hex;  // a prefix of the full MAC where the case truncates
};

// RFC 4231, test cases 1 to 7.
inline std::vector<HmacVector> hmac_sha256_vectors() {
  // Case 4 uses the 25 ascending bytes 0x01 to 0x19 as its key.
  std::vector<std::uint8_t> key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<std::uint8_t>(i));
  // The 131-byte keys exceed the 64-byte block of SHA-256, so HMAC hashes them first; the shorter
  // keys are padded with zeros instead.
  return {
      {"case1", repeated(0x0b, 20), bytes_of("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case2", bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case3", repeated(0xaa, 20), repeated(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case4", key4, repeated(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case5_truncated", repeated(0x0c, 20), bytes_of("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"case6_long_key", repeated(0xaa, 131), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case7_long_key_and_data", repeated(0xaa, 131),
       bytes_of("This is a test using a larger than block-size key and a larger than block-size data. The key "
                "needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
}

// The check derives half as many bytes as key_hex has digits, so a changed answer length changes
// the request too.
struct Pbkdf2Vector {
  std::string name;
  std::vector<std::uint8_t> password;
  std::vector<std::uint8_t> salt;
  std::uint32_t iterations;
  std::string key_hex;  // its length is the derived length
};

// RFC 7914 section 11 and the widely published PBKDF2-HMAC-SHA256 set.
inline std::vector<Pbkdf2Vector> pbkdf2_sha256_vectors() {
  // The 40-byte case needs two 32-byte PBKDF2 blocks and cuts the second after 8 bytes. The inputs
  // with an embedded zero are listed byte by byte, because a plain string literal passed to
  // bytes_of would end at the zero.
  return {
      {"one_round", bytes_of("password"), bytes_of("salt"), 1,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"two_rounds", bytes_of("password"), bytes_of("salt"), 2,
       "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"4096_rounds", bytes_of("password"), bytes_of("salt"), 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"long_inputs_40_bytes", bytes_of("passwordPASSWORDpassword"), bytes_of("saltSALTsaltSALTsaltSALTsaltSALTsalt"),
       4096, "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {"embedded_nul", std::vector<std::uint8_t>{'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'},
       std::vector<std::uint8_t>{'s', 'a', 0, 'l', 't'}, 4096, "89b69d0516f829893c696226650a8687"},
      {"rfc7914_passwd", bytes_of("passwd"), bytes_of("salt"), 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"rfc7914_nacl", bytes_of("Password"), bytes_of("NaCl"), 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
}

}  // namespace qb::test
