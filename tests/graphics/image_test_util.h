// Shared helpers of the image codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Runs the decode jobs that the asynchronous readers queue, on a thread of their own.
class TestJobQueue {
public:
    TestJobQueue();   // installs itself as the image job queue
    ~TestJobQueue();  // runs anything left, then removes itself
    // Runs every queued job on one worker thread and waits for it.
    void RunAll();
    std::size_t Pending() const;
};

// A decoded result captured from an ImageDecodedCallback.
struct AsyncResult {
    Bytes pixels;
    int width = 0;
    int height = 0;
    bool gotNull = false;
    std::int64_t user = 0;
    int calls = 0;
};
void CaptureDecoded(std::uint8_t* pixels, int width, int height, std::int64_t user);
// The result of the callback whose user value is the index into this table.
std::vector<AsyncResult>& AsyncResults();

std::string HexDiff(const Bytes& expected, const std::uint8_t* actual, std::size_t size);
