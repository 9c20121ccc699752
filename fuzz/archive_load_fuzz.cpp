// LoadStruct over arbitrary bytes: decrypted attachment content comes from
// the sender. Each input is loaded as given, then once more one byte shorter
// (a truncated archive must fail cleanly, never read past its end); and
// walked entry by entry as the extraction walks it, with a small bound on
// the restored total, so that the refusal past the bound is reached too.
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

void WalkOnce(korv::WinPlatform* services, const uint8_t* data, size_t size) {
  std::vector<uint8_t> exact(data, data + size);
  korv::ArchiveCursor cursor(services, uint64_t(1) << 20);
  if (cursor.Open(exact.empty() ? nullptr : exact.data(), uint32_t(exact.size())) != 0) return;
  while (cursor.Read() < cursor.Declared()) {
    korv::ArchiveEntryView entry;
    const int32_t result = cursor.Next(&entry);
    if (entry.name != nullptr && entry.nameLength != 0) {
      volatile char sink = entry.name[entry.nameLength - 1];  // the name lies within the image
      (void)sink;
    }
    if (entry.length != 0) {
      volatile uint8_t sink = entry.data[0];
      sink = entry.data[entry.length - 1];
      (void)sink;
    }
    if (result != 0 && entry.name == nullptr) break;  // the walk ended
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  korv::WinPlatform services;
  services.Init(0);
  LoadOnce(&services, data, size);
  if (size > 0) LoadOnce(&services, data, size - 1);
  WalkOnce(&services, data, size);
  return 0;
}
