// The game side of the asynchronous events: the queue's records run as instance events.
#pragma once

#include <cstdint>

// The per-step drain (main thread): the gamepads' announcements posted, then progress reports
// and every finished record in list order, each event performed with "HttpMutex" and the
// data-structure lock held.
void Async_ProcessQueue();
// Posts the gamepads' connections and losses since the last drain as system events.
void Async_PostGamepadAnnouncements();
// Performs asynchronous event subtype (60..75 except 65) on the room's sequences and on every
// live instance that existed before the dispatch began.
void Async_DispatchEvent(std::int32_t subtype);
