// Arbitrary encrypted blocks through PadCipher::Decrypt, with a key folder
// of its own: sound keys DUPONT (512 bytes) and Master (1 byte) of 2030, a
// key whose keyLength is 0, and a decoy DUPONT key outside Clefs, where an
// owner name such as "../DUPONT" would lead.
//
// Checks: no crash or leak; the codes are those of the cipher; short blocks
// and bad versions hand out nothing, other blocks an out buffer of their
// data length (none for a bare header); a block decrypts (0) only when its
// owner name names a file inside Clefs, and then gives exactly the data
// XOR the key body from the recorded position on; no key file ever changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keys/key_header.h"
#include "keys/pad_cipher.h"
#include "services/win_platform.h"
#include "fuzz_keys.h"

namespace {

using fuzzkeys::ReadFile;
using fuzzkeys::WriteFile;

constexpr int kKeyYear = 2030;  // the seeds' headers name this year

struct Key {
  std::string owner;
  std::string path;
  std::string bytes;
};

std::string gFolder;
std::vector<Key> gKeys;
std::string gDecoyPath, gDecoyBytes;

std::string KeyFileBytes(const std::string& owner, uint32_t length, uint32_t stated, uint32_t multiplier) {
  return fuzzkeys::KeyFileBytes(owner, kKeyYear, length, stated, multiplier, 1);
}

void RemoveFolder() {
  for (const Key& k : gKeys) std::remove(k.path.c_str());
  std::remove(gDecoyPath.c_str());
  rmdir((gFolder + "Clefs").c_str());
  rmdir(gFolder.c_str());
}

bool SafeName(const uint8_t* name, int32_t length) {
  if (length == 1 && name[0] == '.') return false;
  if (length == 2 && name[0] == '.' && name[1] == '.') return false;
  for (int32_t i = 0; i < length; ++i)
    if (name[i] < 0x20 || name[i] == 0x7F || name[i] == '/' || name[i] == '\\' || name[i] == ':') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/korv-blockfuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  gFolder = std::string(dir) + "/";
  mkdir((gFolder + "Clefs").c_str(), 0700);
  const std::string ext = "." + std::to_string(kKeyYear - 1900);
  gKeys = {{"DUPONT", "", KeyFileBytes("DUPONT", 512, 512, 7)},
           {"Master", "", KeyFileBytes("Master", 1, 1, 0)},
           {"ZERO", "", KeyFileBytes("ZERO", 0, 0, 0)}};
  for (Key& k : gKeys) {
    k.path = gFolder + "Clefs/" + k.owner + ext;
    WriteFile(k.path, k.bytes);
  }
  gDecoyPath = gFolder + "DUPONT" + ext;
  gDecoyBytes = KeyFileBytes("DUPONT", 512, 512, 11);
  WriteFile(gDecoyPath, gDecoyBytes);
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  korv::WinPlatform services;
  services.Init(0);
  services.SetKeyFolder(gFolder.c_str());
  korv::PadCipher cipher;
  cipher.Init(&services);

  std::vector<uint8_t> block(data, data + size);
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  uint32_t outLength = 7;
  const int32_t code = cipher.Decrypt(block.data(), uint32_t(size), &out, &outLength);

  const bool headerPassed = size >= korv::kKeyHeaderSize && code != -4 && code != -6;
  switch (code) {
    case 0: case -1: case -5: case -7: case -8: break;
    case -4: if (size >= korv::kKeyHeaderSize) std::abort(); break;
    case -6: if (size < korv::kKeyHeaderSize) std::abort(); break;
    default: std::abort();
  }
  if (!headerPassed || size == korv::kKeyHeaderSize) {
    if (out != nullptr || outLength != 0) std::abort();
  } else if (code != -7 && (out == nullptr || outLength != size - korv::kKeyHeaderSize)) {
    std::abort();
  }

  if (code == 0) {
    // The header was left in host order with the lengths the lookup used.
    korv::KeyHeader h;
    std::memcpy(&h, block.data(), sizeof h);
    const auto* owner = reinterpret_cast<const uint8_t*>(block.data()) + offsetof(korv::KeyHeader, ownerName);
    if (h.ownerNameLength < 0 || h.ownerNameLength > 63 || !SafeName(owner, h.ownerNameLength)) std::abort();
    const std::string name(reinterpret_cast<const char*>(owner), size_t(h.ownerNameLength));
    const Key* key = nullptr;
    for (const Key& k : gKeys)
      if (k.owner == name && h.year == kKeyYear) key = &k;
    if (key == nullptr) std::abort();  // decrypted with a file that is not one of the keys
    const uint32_t bodyLength = uint32_t(key->bytes.size()) - korv::kKeyHeaderSize;
    for (uint32_t i = 0; i < outLength; ++i) {
      const uint8_t stream = uint8_t(key->bytes[korv::kKeyHeaderSize + (uint64_t(h.keyPosition) + i) % bodyLength]);
      if (out[i] != uint8_t(data[korv::kKeyHeaderSize + i] ^ stream)) std::abort();
    }
  }
  if (out != nullptr && out != reinterpret_cast<uint8_t*>(1)) services.Free(out);

  for (const Key& k : gKeys)
    if (ReadFile(k.path) != k.bytes) std::abort();
  if (ReadFile(gDecoyPath) != gDecoyBytes) std::abort();
  return 0;
}
