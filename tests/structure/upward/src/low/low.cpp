/*
 * Derives its value from High_Value(): 2 - 1 gives 1.
 */
#include "zarnith/low/low.h"
#include "zarnith/high/high.h"

int Low_Value() { return High_Value() - 1; }
