// How deep the walks over values (text, JSON, comparing, saved games) follow arrays and structs
// nested in each other. The walks keep their own stacks on the heap, so a linked list of many
// thousand structs is ordinary data; past this depth a walk raises an error instead.
#pragma once

constexpr int VALUE_MAX_DEPTH = 100000;

// Raises the error of a walk that went past VALUE_MAX_DEPTH (through Error_Raise, whose handler
// may return: the walk then stops where it is).
void Value_RaiseTooDeep();
