// The asynchronous save and load group of the buffer builtins, registered in their places by
// Buffer_InitFunctions.
#pragma once

#include "zarnith/value/routine.h"

struct RValue;
class CInstance;

ZARNITH_ROUTINE(F_BufferSaveAsync);
ZARNITH_ROUTINE(F_BufferLoadAsync);
ZARNITH_ROUTINE(F_BufferAsyncGroupBegin);
ZARNITH_ROUTINE(F_BufferAsyncGroupEnd);
ZARNITH_ROUTINE(F_BufferAsyncGroupOption);
