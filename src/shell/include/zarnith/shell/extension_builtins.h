// The external-call and extension builtins of the misc group.
#pragma once

#include "zarnith/value/routine.h"

ZARNITH_ROUTINE(F_ExternalDefine);
ZARNITH_ROUTINE(F_ExternalCall);
ZARNITH_ROUTINE(F_ExternalFree);
ZARNITH_ROUTINE(F_ExtensionExists);
ZARNITH_ROUTINE(F_ExtensionGetOptionCount);
ZARNITH_ROUTINE(F_ExtensionGetOptionNames);
ZARNITH_ROUTINE(F_ExtensionGetOptionValue);
ZARNITH_ROUTINE(F_ExtensionGetOptions);
