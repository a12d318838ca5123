// What the files of the maths group share: the routines registered together by
// Math_InitFunctions.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/value/builtin_result.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

// The text "string" makes of a value (type_builtins.cpp).
std::string TextOfValue(const RValue* value);

// Type tests and conversions (type_builtins.cpp).
ZARNITH_ROUTINE(F_IsBool);
// The declarations give Math_InitFunctions the addresses it puts in its table, while the bodies
// are in other source files. Those bodies must therefore stay outside any unnamed namespace, or
// the program will not link.
ZARNITH_ROUTINE(F_IsReal);
ZARNITH_ROUTINE(F_IsNumeric);
ZARNITH_ROUTINE(F_IsString);
ZARNITH_ROUTINE(F_IsArray);
ZARNITH_ROUTINE(F_IsUndefined);
ZARNITH_ROUTINE(F_IsInt32);
ZARNITH_ROUTINE(F_IsInt64);
ZARNITH_ROUTINE(F_IsPtr);
ZARNITH_ROUTINE(F_IsVec3);
ZARNITH_ROUTINE(F_IsVec4);
ZARNITH_ROUTINE(F_IsMatrix);
ZARNITH_ROUTINE(F_IsStruct);
ZARNITH_ROUTINE(F_QvAsm);
ZARNITH_ROUTINE(F_IsMethod);
ZARNITH_ROUTINE(F_IsNaN);
ZARNITH_ROUTINE(F_IsInfinity);
ZARNITH_ROUTINE(F_TypeOfKind);
ZARNITH_ROUTINE(F_InstanceOfClass);
ZARNITH_ROUTINE(F_Real);
ZARNITH_ROUTINE(F_Bool);
ZARNITH_ROUTINE(F_String);
ZARNITH_ROUTINE(F_Int64);
ZARNITH_ROUTINE(F_Ptr);

// Strings (string_builtins.cpp).
ZARNITH_ROUTINE(F_StringFormat);
ZARNITH_ROUTINE(F_Chr);
ZARNITH_ROUTINE(F_AnsiChar);
ZARNITH_ROUTINE(F_Ord);
ZARNITH_ROUTINE(F_StringLength);
// The search routines take the substring first and the text second, while F_StringCopy,
// F_StringDelete and F_StringReplace take the text first.
ZARNITH_ROUTINE(F_StringPos);
ZARNITH_ROUTINE(F_StringPosExt);
ZARNITH_ROUTINE(F_StringLastPos);
ZARNITH_ROUTINE(F_StringLastPosExt);
ZARNITH_ROUTINE(F_StringCopy);
ZARNITH_ROUTINE(F_StringCharAt);
ZARNITH_ROUTINE(F_StringOrdAt);
ZARNITH_ROUTINE(F_StringByteLength);
ZARNITH_ROUTINE(F_StringByteAt);
ZARNITH_ROUTINE(F_StringSetByteAt);
ZARNITH_ROUTINE(F_StringDelete);
// Takes the substring before the text, with the position last.
ZARNITH_ROUTINE(F_StringInsert);
ZARNITH_ROUTINE(F_StringLower);
ZARNITH_ROUTINE(F_StringUpper);
ZARNITH_ROUTINE(F_StringRepeat);
ZARNITH_ROUTINE(F_StringLetters);
ZARNITH_ROUTINE(F_StringDigits);
ZARNITH_ROUTINE(F_StringLettersDigits);
ZARNITH_ROUTINE(F_StringReplace);
ZARNITH_ROUTINE(F_StringReplaceAll);
ZARNITH_ROUTINE(F_StringCount);
ZARNITH_ROUTINE(F_StringHashToNewline);

// Arrays (array_builtins.cpp).
ZARNITH_ROUTINE(F_ArrayCreate);
// Registered under two names, array_length and array_length_1d, so a change here affects both.
ZARNITH_ROUTINE(F_ArrayLength);
ZARNITH_ROUTINE(F_ArrayHeight2D);
ZARNITH_ROUTINE(F_ArrayLength2D);
ZARNITH_ROUTINE(F_ArrayGet);
ZARNITH_ROUTINE(F_ArraySet);
ZARNITH_ROUTINE(F_ArraySetPre);
ZARNITH_ROUTINE(F_ArraySetPost);
// Its row gives a count of 2 although the usage lists array, row and column, so the column has to
// be fetched by way of argc. The three setters below are one short in the same way.
ZARNITH_ROUTINE(F_ArrayGet2D);
ZARNITH_ROUTINE(F_ArraySet2D);
ZARNITH_ROUTINE(F_ArraySet2DPre);
ZARNITH_ROUTINE(F_ArraySet2DPost);
ZARNITH_ROUTINE(F_ArrayEquals);
ZARNITH_ROUTINE(F_ArrayCopy);
ZARNITH_ROUTINE(F_ArrayResize);
// Registered with a count of -1, like F_ArrayInsert, because any number of values may follow the
// array.
ZARNITH_ROUTINE(F_ArrayPush);
ZARNITH_ROUTINE(F_ArrayPop);
ZARNITH_ROUTINE(F_ArrayInsert);
ZARNITH_ROUTINE(F_ArrayDelete);
ZARNITH_ROUTINE(F_ArraySort);
ZARNITH_ROUTINE(F_ArraySetOwner);

// Methods and weak references (method_builtins.cpp).
ZARNITH_ROUTINE(F_Method);
ZARNITH_ROUTINE(F_MethodGetIndex);
ZARNITH_ROUTINE(F_MethodGetSelf);
// This one and F_WeakRefAlive raise an error unless they get exactly one argument.
ZARNITH_ROUTINE(F_WeakRefCreate);
ZARNITH_ROUTINE(F_WeakRefAlive);
ZARNITH_ROUTINE(F_WeakRefAnyAlive);
