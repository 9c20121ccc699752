// Under the file seam: the system calls it makes, one slot each, and the
// steps of each seam operation on them. Each system's implementation
// (system_files_posix.cpp, system_files_windows.cpp) calls only through the
// table in use, so a test can put a function of its own into a slot (a read
// that hands out one byte at a time, a write interrupted by a signal), see
// the seam cope, and put the system's call back. Only the seam and its
// tests include this header.
#pragma once
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#endif

#include <string>
#include <vector>

#include "platform/system_files.h"

namespace korv::sys {

#ifdef _WIN32
struct SystemCalls {
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::ReadFile) ReadFile;
  decltype(&::WriteFile) WriteFile;
  decltype(&::GetFileSizeEx) GetFileSizeEx;
  decltype(&::LockFileEx) LockFileEx;
  decltype(&::FlushFileBuffers) FlushFileBuffers;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::DeleteFileW) DeleteFileW;
  decltype(&::MoveFileExW) MoveFileExW;
  decltype(&::GetFileType) GetFileType;
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
  decltype(&::GetFileAttributesW) GetFileAttributesW;
  decltype(&::FindFirstFileW) FindFirstFileW;
  decltype(&::FindNextFileW) FindNextFileW;
  decltype(&::FindClose) FindClose;
  decltype(&::GetFullPathNameW) GetFullPathNameW;
  decltype(&::CreateMutexW) CreateMutexW;
  decltype(&::WaitForSingleObject) WaitForSingleObject;
  decltype(&::ReleaseMutex) ReleaseMutex;
  decltype(&::CreateFileMappingW) CreateFileMappingW;
  decltype(&::MapViewOfFile) MapViewOfFile;
  decltype(&::UnmapViewOfFile) UnmapViewOfFile;
};
#else
struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t at);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t at);
  int (*fstat)(int fd, struct stat* status);
  int (*flock)(int fd, int operation);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*fcntl)(int fd, int command, int argument);
  int (*ftruncate)(int fd, off_t length);
  int (*lstat)(const char* path, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*faccessat)(int folder, const char* path, int mode, int flags);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* folder);
  int (*closedir)(DIR* folder);
  char* (*realpath)(const char* path, char* resolved);
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t at);
  int (*munmap)(void* address, size_t length);
  int (*fstatfs)(int fd, struct statfs* status);
};
#endif

// The table the seam calls through; starts as the system's own.
SystemCalls& Calls();
// The system's own calls, to put a slot back.
const SystemCalls& SystemOwnCalls();

// The steps of each seam operation, without the fault switch (the seam
// checks it first). `native` is a descriptor or a HANDLE as in SystemFile.
// Reads and writes are positioned: the seam keeps each file's position
// itself, so a Seek costs no system call and a read or write at a position
// is one call (pread, pwrite; ReadFile, WriteFile with an offset).
bool OpenNative(SystemPath path, FileAccess access, intptr_t* native);
bool ReadNative(intptr_t native, uint64_t at, void* buffer, size_t count, size_t* done);
bool WriteNative(intptr_t native, uint64_t at, const void* buffer, size_t count, size_t* done);
// A position the system can address (it fits its signed file offset).
bool PositionFits(uint64_t offset);
// A regular file that can be opened for reading, without opening it.
bool ReadableFileNative(SystemPath path);
bool SizeNative(intptr_t native, uint64_t* length);
bool LockNative(intptr_t native);
bool SyncNative(intptr_t native);
bool CloseNative(intptr_t native);
// A read-only view of count bytes of the file from `at`, in place in the
// system's cache (SystemFile::MapForReading): false when it cannot be had,
// and the bytes are read instead.
bool MapNative(intptr_t native, uint64_t at, size_t count, FileView* view);
void UnmapNative(FileView* view);
bool RemoveNative(SystemPath path);
bool RenameNative(SystemPath from, SystemPath to);
NameHolds WhatNameHoldsNative(SystemPath path);

// The pieces of an OutputSet (system_files.h).
// Windows: a temporary stays open, its deletion not shared, from its
// creation until just before its rename, so that no call of another
// session or machine sharing the folder takes it for one left over (the
// folder mutex keeps this session's calls apart). POSIX: the folder lock
// does that, and a temporary is closed once written (an extraction of a
// thousand entries would otherwise hold a thousand descriptors).
#ifdef _WIN32
inline constexpr bool kTemporariesStayOpen = true;
#else
inline constexpr bool kTemporariesStayOpen = false;
#endif
// A folder of outputs, opened for its lock and its flush: a descriptor on
// POSIX; on Windows, which has neither a lock nor a flush for a folder, a
// named mutex of this session whose name comes from the folder's full path
// (it keeps the calls of this session's processes apart). `key` names the
// folder, the same for two spellings of one folder, and orders folders for
// locking the same way in every process.
bool OpenFolderNative(SystemPath folder, intptr_t* native, std::string* key);
// The folder locked until it is closed (flock; the mutex taken, also when
// its last holder died holding it); false when the file system has no such
// locks.
bool LockFolderNative(intptr_t native);
// The folder's entries (new names, renames) pushed to the device.
bool SyncFolderNative(intptr_t native);
void CloseFolderNative(intptr_t native);
// The names in the folder of the library's own temporary form
// (names::IsOwnTemporaryName). False when the folder cannot be listed.
bool ListTemporariesNative(SystemPath folder, std::vector<std::string>* names);
// Removes a temporary that a killed call left: on POSIX only a regular
// file of this user with no other name; on Windows only one that no one
// holds open (a live call holds its temporaries open without sharing their
// deletion).
bool RemoveLeftTemporaryNative(SystemPath path);
// Which file an open file is: equal for the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t node = 0;
};
bool IdentityNative(intptr_t native, FileIdentity* identity);
// Renames a finished temporary over the final name, the new entry written
// through (Windows: MoveFileExW with MOVEFILE_WRITE_THROUGH).
bool PlaceNative(SystemPath from, SystemPath to);
// The file a link leads to, links resolved all the way (POSIX); false for
// a link that leads nowhere. Windows: false, and kLinksLeadToFiles false (a
// reparse point under an output's name is replaced).
#ifdef _WIN32
inline constexpr bool kLinksLeadToFiles = false;
#else
inline constexpr bool kLinksLeadToFiles = true;
#endif
bool LinkTargetNative(SystemPath path, std::string* target);
// Bytes from the system's random source.
bool RandomBytesNative(void* buffer, size_t count);

}  // namespace korv::sys
