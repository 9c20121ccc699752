// LoadStruct over arbitrary bytes: decrypted attachment content comes from
// the sender. Each input is loaded as given, then once more one byte shorter
// (a truncated archive must fail cleanly, never read past its end).
#include <cstdint>
#include <cstring>
#include <vector>

#include "attachments/attachment_archive.h"
#include "services/win_platform.h"

namespace {

void LoadOnce(korv::WinPlatform* services, const uint8_t* data, size_t size) {
  // An exact heap copy: ASan reports any read past the end.
  std::vector<uint8_t> exact(data, data + size);
  auto* archive = new korv::AttachmentArchive;
  archive->InitServices(services);
  archive->LoadStruct(exact.empty() ? nullptr : exact.data(), uint32_t(exact.size()));
  for (int32_t i = 0; i < archive->GetCount(); ++i) {
    uint8_t* entry = nullptr;
    uint32_t length = 0;
    if (archive->GetFile(i, &entry, &length) == 0 && length != 0) {
      // Touch both ends of every entry: its length must be what it holds.
      volatile uint8_t sink = entry[0];
      sink = entry[length - 1];
      (void)sink;
    }
    (void)archive->GetName(i)[archive->GetNameLength(i)];  // the terminator is there
  }
  archive->FreeEntries();
  delete archive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  korv::WinPlatform services;
  services.Init(0);
  LoadOnce(&services, data, size);
  if (size > 0) LoadOnce(&services, data, size - 1);
  return 0;
}
