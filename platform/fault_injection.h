// Test-only fault injection: the n-th call at a site fails. Compiled in when
// KORV_FAULT_INJECTION is defined (the test builds turn it on; a hand build
// and the shipping DLL leave it out); otherwise every check is a constant
// false and costs nothing.
//
// The file sites are checked inside the system file seam
// (platform/system_files.h), one per kind of call, so every file call of the
// product can fail on command; the allocation site is checked by the
// allocators.
//
// Arming: programmatically with Arm(), or for a whole process (the plug-in
// loaded by rbhost) with the environment variable KORV_FAULT="site:n", e.g.
// KORV_FAULT=alloc:3 fails the third allocation. A process armed that way
// writes "korv-fault: alloc:3 fired" to standard error when the fault fires.
// KORV_FAULT="kill:n" instead ends the process at once (SIGKILL, or
// TerminateProcess) at the n-th file call of any site, after writing
// "korv-fault: kill:n fired": the crash tests stop a method there.
// The names are those of the Site comments below; "mimewrite", the name of
// the MIME splitter's writes before they went through the seam, still arms
// "write" (the splitter writes no other files).
#pragma once
#include <cstdint>

namespace korv::fault {

enum class Site : int {
  kAllocate = 0,  // "alloc": services object Allocate and other operation allocations
  kFileOpen,      // "open": every open, the existence probe's included
  kFileSeek,      // "seek"
  kFileRead,      // "read"
  kFileWrite,     // "write" (alias "mimewrite")
  kFileClose,     // "close": the file is closed all the same
  kFileSize,      // "size"
  kFileLock,      // "lock"
  kFileSync,      // "sync": written bytes pushed to the device
  kFileRemove,    // "remove": a file deleted by name
  kFileRename,    // "rename": a file given another name
  kFileLookUp,    // "lookup": a name looked at (what it holds, whose file it
                  // is) or a folder listed
  kCount
};

#ifdef KORV_FAULT_INJECTION
// Counts a call at the site; true when this call is the armed one.
bool ShouldFail(Site site);
// Fail the n-th call (1-based) at the site from now on; 0 disarms it.
// Counters of the site restart at 0.
void Arm(Site site, uint64_t n);
void DisarmAll();
// Calls counted at the site since it was last armed (or since start).
uint64_t Calls(Site site);
// True once an armed failure has fired since it was armed.
bool Fired(Site site);
#else
inline bool ShouldFail(Site) { return false; }
inline void Arm(Site, uint64_t) {}
inline void DisarmAll() {}
inline uint64_t Calls(Site) { return 0; }
inline bool Fired(Site) { return false; }
#endif

}  // namespace korv::fault
