/*
 * Keeps sources moving in real time when there is no sound output, by mixing into a private buffer
 * that is never played. StartPlayback notes the time and starts a thread, which turns elapsed time
 * into frames and mixes and advances one block whenever enough are due. StopPlayback only asks the
 * thread to quit; the destructor waits for it.
 */
#include "zarnith/audio/mixer/mixer_device.h"
#include "zarnith/audio/mixer/mixing.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/platform/os.h"

ALCdevice_null::~ALCdevice_null() {
    // The thread writes to the mix buffer, so it must have exited before the memory is freed.
    m_thread.RequestQuit();
    m_thread.WaitForExit();
    MEM_FREE(m_mixBuffer);
}

void ALCdevice_null::StartPlayback() {
    // The pace counts from the start request, not from whenever the thread gets to run.
    m_startTime = Timing_GetMicroseconds();
    m_thread.Start(&ThreadMain, this, "ALCdevice_null thread", 1);
}

void ALCdevice_null::StopPlayback() { m_thread.RequestQuit(); }

int ALCdevice_null::ThreadMain(Thread* thread) {
    auto* device = static_cast<ALCdevice_null*>(thread->UserData());
    // Block size and rate are read once, so they must be set before StartPlayback.
    const std::int64_t blockFrames = device->updateSize;
    const std::int64_t rate = device->frequency;
    device->m_mixBuffer = MEM_ALLOC(static_cast<std::size_t>(aluFormatBytes(device->format) *
                                                             aluFormatChannels(device->format)) *
                                    static_cast<std::size_t>(blockFrames));
    std::int64_t start = device->m_startTime;
    while (!thread->QuitRequested()) {
        // Elapsed time in frames: 10000 microseconds at 48000 Hz are 480, not yet enough for a
        // block of 512.
        std::int64_t due = (Timing_GetMicroseconds() - start) * rate / 1000000;
        if (due < blockFrames) {
            platform::Sleep_Microseconds(1000);
            continue;
        }
        // Blocks that fell behind are rendered back to back until the clock is caught up.
        while (due >= blockFrames) {
            aluMixData(device, device->m_mixBuffer, static_cast<int>(blockFrames), true);
            aluSkipData(device, static_cast<int>(blockFrames));
            due -= blockFrames;
            // The start moves on by the block's length instead of jumping to the present, so time
            // left over counts towards the next block.
            start += blockFrames * 1000000 / rate;
            device->m_blocksMixed.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    return 0;
}
