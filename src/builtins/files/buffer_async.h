// The asynchronous save and load group of the buffer builtins, registered in their places by
// Buffer_InitFunctions.
#pragma once

struct RValue;
class CInstance;

void F_BufferSaveAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args);
void F_BufferLoadAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args);
void F_BufferAsyncGroupBegin(RValue& result, CInstance*, CInstance*, int argc, RValue* args);
void F_BufferAsyncGroupEnd(RValue& result, CInstance*, CInstance*, int argc, RValue* args);
void F_BufferAsyncGroupOption(RValue& result, CInstance*, CInstance*, int argc, RValue* args);
