/*
 * Declares the function whose result is one below High_Value().
 */
#pragma once
int Low_Value();
