/*
 * Supplies the constant 2 from which low.cpp derives its own value.
 */
#include "zarnith/high/high.h"
#include "zarnith/low/low.h"

int High_Value() { return 2; }
