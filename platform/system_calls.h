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
#include <sys/stat.h>
#include <sys/types.h>
#endif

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
bool RemoveNative(SystemPath path);
bool RenameNative(SystemPath from, SystemPath to);
NameHolds WhatNameHoldsNative(SystemPath path);

}  // namespace korv::sys
