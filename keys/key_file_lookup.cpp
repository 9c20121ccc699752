// Placeholder until the key store lands: no key file objects yet.
#include "platform/platform.h"

namespace korv {

KeyFile* WinPlatform::OpenKeyFile(const char*) { return nullptr; }
KeyFile* Platform::OpenKeyFileForHeader(KeyHeader*) { return nullptr; }

}  // namespace korv
