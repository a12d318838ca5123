#pragma once
// The debugger's read requests and their replies: the status poll, instances, structs, arrays,
// data structures, buffers and the debug side file, alone or gathered in one batch. Requests
// come from the network: every count is bounded by the bytes the request still holds and every
// address is looked up among live objects before it is read.

#include <cstdint>

#include "zarnith/debugger/debug_packet.h"

class qvSocket;
struct RValue;
class CInstance;

// One read-type request (a batch included): builds the reply and sends it in one write.
void Debug_ProcessReadRequest(qvSocket* connection, const std::uint8_t* data, long length);
// One read-type command with its parameters read from request; false for a number that is
// not one (nothing written).
bool Debug_ReadCommand(std::uint32_t command, CDebugReply& reply, CDebugRequest& request);

// The kind word, then the payload by kind.
void Debug_WriteValue(CDebugReply& reply, const RValue& value);
// u32 heap in use (less the debugger's own buffers) and u64 the pool bytes.
void Debug_WriteHeapFigures(CDebugReply& reply);
// The captured output as a string, emptied.
void Debug_WriteOutput(CDebugReply& reply);
// The runtime error the game is held at (null: none), and its string, sent once.
void Debug_SetPendingError(const char* text);
void Debug_WritePendingError(CDebugReply& reply);
// The instance's fields, in the debugger's record order.
void Debug_WriteInstance(CDebugReply& reply, CInstance* instance);
// Page header of a data structure of size elements from start: the element count to send
// (negative when start is past the end).
std::int32_t Debug_WritePage(CDebugReply& reply, std::int32_t size, std::int32_t start);

// Command 2: the protocol version, code objects, object types with their events, scripts,
// builtin functions and variable names, rooms' creation codes, time-line moments.
void Debug_SendGameData(qvSocket* connection);

// The debug side file as loaded (the loader's bytes, not copied; null when none) and the
// loader's reader of its names of instance creation codes.
using TDebugInstanceName = const char* (*)(int index);
void Debug_SetSideFile(const std::uint8_t* bytes, std::uint32_t size, TDebugInstanceName instanceName);
// The side file's name of the i-th instance creation code of the game, or null.
const char* Debug_InstanceCodeName(int index);
// Variable ids below this go by id in instance records; the rest by name. Set by the game-data
// reply (100000 + the name table's size); 0 before.
void Debug_SetNameLimit(std::int32_t limit);
