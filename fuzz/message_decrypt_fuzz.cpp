// Arbitrary received texts through message decryption, with a key folder of
// its own. The first input byte chooses the form: even, the rest is the text
// as received; odd, the rest is a binary block that is armoured first, so
// the fuzzer reaches the key lookup and both layers with headers of its own
// making (owner names, years, versions, positions).
//
// Checks: no crash or leak; a success hands out both texts, a failure
// neither; the key files never change.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keys/text_armour.h"
#include "messages/envelope_markers.h"
#include "messages/message_crypt.h"
#include "services/win_platform.h"
#include "fuzz_keys.h"

namespace {

using fuzzkeys::ReadFile;
using fuzzkeys::WriteFile;

constexpr int kKeyYear = 2030;  // the seeds' headers name this year
constexpr uint32_t kKeyLength = 512;

std::string gFolder;
std::string gMasterPath, gUserPath;
std::string gMasterBytes, gUserBytes;

std::string KeyFileBytes(const char* owner, uint32_t multiplier, uint32_t offset) {
  return fuzzkeys::KeyFileBytes(owner, kKeyYear, kKeyLength, kKeyLength, multiplier, offset);
}

void RemoveFolder() {
  std::remove(gMasterPath.c_str());
  std::remove(gUserPath.c_str());
  rmdir((gFolder + "Clefs").c_str());
  rmdir(gFolder.c_str());
}

void Release(void* p) {
  korv::WinPlatform services;
  services.Free(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/korv-msgfuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  gFolder = std::string(dir) + "/";
  mkdir((gFolder + "Clefs").c_str(), 0700);
  const std::string ext = std::to_string(kKeyYear - 1900);
  gMasterPath = gFolder + "Clefs/Master." + ext;
  gUserPath = gFolder + "Clefs/u42." + ext;
  gMasterBytes = KeyFileBytes("Master", 7, 3);
  gUserBytes = KeyFileBytes("u42", 13, 5);
  WriteFile(gMasterPath, gMasterBytes);
  WriteFile(gUserPath, gUserBytes);
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  korv::WinPlatform services;
  services.Init(0);
  std::string text;
  if (data[0] & 1) {
    korv::TextArmour armour;
    armour.Init(&services);
    uint8_t* armoured = nullptr;
    uint32_t length = 0;
    if (armour.Encode(data + 1, uint32_t(size - 1), &armoured, &length) != 0) return 0;
    text.assign(reinterpret_cast<const char*>(armoured), length);
    services.Free(armoured);
  } else {
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }

  char* body = nullptr;
  char* trailer = nullptr;
  const int32_t code = korv::DecryptMessage(&services, text.c_str(), &body, gFolder.c_str(), &trailer);
  if (code == 0) {
    if (body == nullptr || trailer == nullptr) std::abort();
    // What the identifier method does next with the trailer.
    char identifier[256];
    services.ExtractTagged(reinterpret_cast<const uint8_t*>(trailer), uint32_t(std::strlen(trailer)), korv::kIdTag,
                           identifier);
    if (std::strlen(identifier) >= korv::kTaggedContentMax) std::abort();
    if (trailer[0] != '\0' && std::strncmp(trailer, korv::kDestBegin, korv::kDestBeginLength) != 0) std::abort();
  } else if (code > 0 || body != nullptr || trailer != nullptr) {
    std::abort();
  }
  if (body != nullptr) Release(body);
  if (trailer != nullptr) Release(trailer);

  if (ReadFile(gMasterPath) != gMasterBytes || ReadFile(gUserPath) != gUserBytes) std::abort();
  return 0;
}
