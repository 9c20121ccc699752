// The owner of services buffers: whichever way a buffer leaves its owner
// (reset, a new buffer handed out over it, a move onto it, the end of its
// scope), it goes back exactly once, through the services object, wiped
// when its bytes are secret and as it was when they are public.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/owned_buffer.h"
#include "services/win_platform.h"

namespace korv {
namespace {

// A services object that notes what each released buffer held at that
// moment (its first bytes), then releases it as the real one does.
class RecordingServices : public WinPlatform {
 public:
  struct Released {
    void* block;
    std::string bytes;
  };
  void Release(void** buffer, uint32_t size) override {
    if (buffer != nullptr && *buffer != nullptr) {
      released.push_back({*buffer, std::string(static_cast<const char*>(*buffer), kText.size())});
    }
    WinPlatform::Release(buffer, size);
  }
  uint8_t* Filled() {
    auto* p = static_cast<uint8_t*>(Allocate(uint32_t(kText.size())));
    std::memcpy(p, kText.data(), kText.size());
    return p;
  }
  static inline const std::string kText = "plaintext";
  std::vector<Released> released;
};

TEST(OwnedBuffer, EveryWayOutReleasesOnceAndWipesSecrets) {
  using Leave = void (*)(OwnedBuffer<>& owner, RecordingServices& services);
  const struct {
    const char* name;
    Leave leave;
  } ways[] = {
      {"reset", [](OwnedBuffer<>& o, RecordingServices&) { o.reset(); }},
      {"out", [](OwnedBuffer<>& o, RecordingServices&) { o.out(); }},
      {"reset to another", [](OwnedBuffer<>& o, RecordingServices& s) { o.reset(s.Filled(), 0); }},
      {"moved onto",
       [](OwnedBuffer<>& o, RecordingServices& s) { o = OwnedBuffer<>(&s, Bytes::kPublic, s.Filled(), 0); }},
  };
  const std::string zeros(RecordingServices::kText.size(), '\0');
  for (const Bytes kind : {Bytes::kSecret, Bytes::kPublic}) {
    const std::string expected = kind == Bytes::kSecret ? zeros : RecordingServices::kText;
    for (const auto& way : ways) {
      SCOPED_TRACE(way.name + std::string(kind == Bytes::kSecret ? " secret" : " public"));
      RecordingServices services;
      void* held = nullptr;
      {
        OwnedBuffer<> owner(&services, kind, services.Filled(), uint32_t(RecordingServices::kText.size()));
        held = owner.get();
        way.leave(owner, services);
        ASSERT_EQ(services.released.size(), 1u);
        EXPECT_EQ(services.released[0].block, held);
        EXPECT_EQ(services.released[0].bytes, expected);
      }
      // Whatever the owner held afterwards went at the end of the scope
      // (empty-length replacements: nothing of them to wipe); the first
      // buffer never went twice.
      for (size_t i = 1; i < services.released.size(); ++i) EXPECT_NE(services.released[i].block, held);
    }
  }
}

TEST(OwnedBuffer, MovedBufferHasOneOwnerAndReleaseHandsItOver) {
  RecordingServices services;
  OwnedBuffer<> first(&services, Bytes::kSecret, services.Filled(), uint32_t(RecordingServices::kText.size()));
  uint8_t* const block = first.get();
  OwnedBuffer<> second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(first.length(), 0u);
  EXPECT_EQ(second.get(), block);
  first.reset();
  EXPECT_TRUE(services.released.empty());

  // Handed over: not wiped, not released; the caller owns it now.
  uint8_t* mine = second.release();
  second.reset();
  EXPECT_TRUE(services.released.empty());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mine), RecordingServices::kText.size()), RecordingServices::kText);
  services.Free(mine);
}

}  // namespace
}  // namespace korv
