// The script call stack for the crash report, read straight from the interpreter's contexts
// and frame records: inside a signal handler nothing may allocate or lock, so only the code
// names are printed (line numbers need the line tables, which are built on demand).
#include "zarnith/shell/vm_crash_stack.h"

#include "zarnith/vm/interpreter.h"

namespace {
constexpr int kMaxPositions = 4096;
}

void VMCrash_WriteStack(TCrashEmitFn emit) {
    int written = 0;
    for (VMExec* ctx = g_pCurrentExec; ctx && written < kMaxPositions; ctx = ctx->older) {
        const char* name = VM_CodeName(ctx->code);
        emit(name ? name : "<unknown>");
        ++written;
        VMCallFrame* frame = ctx->frame;
        for (int i = 0; frame && i < ctx->depth && written < kMaxPositions; ++i) {
            if (!VM_IsFrameRecord(frame)) return;
            if (const CCode* caller = frame->callerCode) {
                emit(caller->name ? caller->name : "<unknown>");
                ++written;
            }
            frame = frame->callerFrame;
        }
    }
}

const char* VMCrash_FunctionName() { return g_pCurrentExec ? VM_CodeName(g_pCurrentExec->code) : nullptr; }
