// Shared helpers of the image codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class JobManager;

// A small job-worker pool installed as the runtime's pool for the length of a test.
class TestJobPool {
public:
    TestJobPool();
    ~TestJobPool();
    // Waits (up to a few seconds) until the capture callback has run n times in all.
    bool WaitForCallbacks(int n);

private:
    JobManager* m_pool;
    JobManager* m_previous;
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
