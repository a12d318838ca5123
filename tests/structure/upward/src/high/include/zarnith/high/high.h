/*
 * Declares the function low.cpp calls to work out its result.
 */
#pragma once
int High_Value();
