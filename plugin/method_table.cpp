#include "plugin/method_table.h"

namespace korv::plugin {
namespace {

std::array<MethodDefinition, kMethodCount> MakeRecords() {
  std::array<MethodDefinition, kMethodCount> records{};
  for (int i = 0; i < kMethodCount; ++i) records[i] = {kHostMethods[i].handler(), nullptr, kHostMethods[i].declaration};
  return records;
}

}  // namespace

const std::array<MethodDefinition, kMethodCount> kMethodRecords = MakeRecords();

}  // namespace korv::plugin
