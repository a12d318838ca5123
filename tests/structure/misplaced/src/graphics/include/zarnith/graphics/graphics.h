/*
 * Declares a single free function taking nothing and returning an int.
 */
#pragma once

int Graphics_Width();
