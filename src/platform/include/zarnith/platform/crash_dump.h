// Crash dump files: an ELF core file of the running process, written from the fatal-signal
// handler, that the platform's debugger opens beside the executable (gdb PROGRAM DUMP).
//
// Nothing here allocates or takes a lock at crash time: CrashDump_Reserve sets aside every
// buffer (and the stack of the helper process that stops the other threads) when crash reports
// are switched on, and the dump is written with plain system calls.
#pragma once

#include <cstddef>

namespace platform {

struct SCrashInfo;

// Reserves the dump writer's memory; idempotent. False when it could not be reserved (a crash
// then reports that no dump could be written).
bool CrashDump_Reserve();

// A fresh random UUID in its 36-character text form (the kernel's generator). False on failure.
bool CrashDump_NewUuid(char (&out)[37]);

// Creates the folder and the folders above it that are missing; failures are left to the file
// creation that follows.
void CrashDump_MakeFolders(const char* folder);

// Creates (or truncates) the dump file for reading and writing, private to the user. Returns
// the descriptor, or -errno.
int CrashDump_CreateFile(const char* path);
void CrashDump_CloseFile(int fd);
// The full path of an open file (the kernel's link for the descriptor); false when unknown.
bool CrashDump_FinalPath(int fd, char* out, std::size_t outSize);

// What goes into a dump.
struct SCrashDumpRequest {
    // Every private read-write mapping holding resident memory (the heap among them); otherwise
    // the threads' stacks and the data of the modules keepModuleData accepts.
    bool full = false;
    // Asked once per module (a mapped file with writable data) whether its data goes into the
    // dump; null keeps none. Called on the crashing thread, inside the signal handler.
    bool (*keepModuleData)(const char* modulePath, void* user) = nullptr;
    void* user = nullptr;
};

// Writes the core file of the process into fd: every thread's registers (the crashing thread's
// as the fault left them) and stack, the signal, the process and its mapped files, and the
// memory the request asks for. Only from the fatal-signal handler (info carries its context).
// Returns 0, or the errno of what failed.
int CrashDump_Write(int fd, const SCrashInfo& info, const SCrashDumpRequest& request);

}  // namespace platform
