// Naming and creating key file objects below a key folder:
// keyFolder + "Clefs/" + file name, the file name of a block's key being its
// owner name + "." + (year - 1900).
#pragma once

namespace korv {

class KeyFile;
class Platform;
struct KeyHeader;

// A DiskFile named below `keyFolder` (a plain prefix, used as given) and
// initialised with `services`; null when it cannot be made or the path would
// pass 255 bytes (refused, never cut). Nothing is opened.
KeyFile* OpenKeyFile(Platform& services, const char* keyFolder, const char* fileName);

// The key file of a host-order block header, or null: version not 1, or an
// owner name that could name anything but a file inside Clefs. Clamps the
// header's labelLength and ownerNameLength in the record itself.
KeyFile* OpenKeyFileForHeader(Platform& services, const char* keyFolder, KeyHeader* header);

}  // namespace korv
