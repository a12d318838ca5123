#include "zarnith/files/buffer_mutex.h"

#include "zarnith/foundation/mutex.h"

Mutex* g_pBufferMutex = nullptr;

void BufferMutex_Create() {
    // Lives for the process: extension threads may still hold it while the program ends.
    if (!g_pBufferMutex) g_pBufferMutex = new Mutex("g_pBufferMutex");
}
