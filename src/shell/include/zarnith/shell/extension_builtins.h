// The external-call and extension builtins of the misc group.
#pragma once

#include "zarnith/value/routine.h"

void F_ExternalDefine(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
void F_ExternalFree(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
void F_ExtensionExists(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
void F_ExtensionGetOptionCount(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
void F_ExtensionGetOptionNames(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
void F_ExtensionGetOptionValue(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
void F_ExtensionGetOptions(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
