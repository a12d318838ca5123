// The virtual machine's side of the crash report: its call stack and running function.
#pragma once

#include "zarnith/shell/crash_report.h"

void VMCrash_WriteStack(TCrashEmitFn emit);
const char* VMCrash_FunctionName();
