// The ACRV chunk: a list of curve entries, each a name, a word not used, and counted channel
// records, each channel a name, type, iterations and counted points of six floats. Every
// count is checked against the bytes of the chunk before anything is made from it.
#include <cstring>
#include <vector>

#include "zarnith/sequences/anim_curve.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/collector.h"

namespace {

// A channel record before its points: name, type, iterations and point count.
constexpr std::uint32_t kChannelBytes = 16;
constexpr std::uint32_t kPointBytes = 24;
// A curve entry before its channels: name, a word not used, channel count.
constexpr std::uint32_t kCurveBytes = 12;

// A count of records of at least `each` bytes that fits the bytes left in the reader.
bool ReadCount(CWadReader& r, std::int32_t& n, std::uint32_t each, const char* what, std::string& why) {
    n = r.I32();
    if (!r.Ok()) {
        why = r.Error();
        return false;
    }
    if (n < 0 || std::uint64_t(n) * each > r.Left()) {
        why = std::string("its ") + what + " count " + std::to_string(n) + " does not fit the chunk";
        return false;
    }
    return true;
}

const char* OptionalText(CWadReader& r) {
    const std::uint32_t at = r.U32();
    if (at == 0) return nullptr;
    const char* text = r.TextAt(at);
    return r.Ok() ? text : nullptr;
}

}  // namespace

bool AnimCurve_ReadChannels(CWadReader& r, CAnimCurve* curve, std::string& why) {
    std::int32_t channels = 0;
    if (!ReadCount(r, channels, kChannelBytes, "channel", why)) return false;
    for (std::int32_t c = 0; c < channels; ++c) {
        auto* channel = new CAnimCurveChannel();
        curve->m_channels.push_back(channel);
        GC_WriteBarrier(curve, channel);
        channel->MarkChanged();
        CTrackKeyBase::SetText(channel->m_name, OptionalText(r));
        channel->m_curveType = r.I32();
        channel->m_iterations = r.I32();
        std::int32_t points = 0;
        if (!ReadCount(r, points, kPointBytes, "point", why)) {
            why = "channel " + std::to_string(c) + ": " + why;
            return false;
        }
        channel->m_points.reserve(static_cast<std::size_t>(points));
        for (std::int32_t p = 0; p < points; ++p) {
            auto* point = new CCurvePoint();
            point->m_posx = r.F32();
            point->m_value = r.F32();
            for (float& h : point->m_handles) h = r.F32();
            point->MarkChanged();
            channel->m_points.push_back(point);
            GC_WriteBarrier(channel, point);
        }
    }
    if (r.Ok()) return true;
    why = r.Error();
    return false;
}

bool ACRV_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    CWadReader chunk(file, SWadRange{body, size});
    chunk.Skip(4);
    std::vector<std::uint32_t> entries;
    if (!chunk.EntryList(entries, kCurveBytes, error)) return false;
    // Keys of the sequences name curves by their place in this chunk: those places are kept
    // free for them, and curves the sequence reader made already move above.
    Curves_MoveUp(static_cast<std::int32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        CAnimCurve* curve = CreateCurve();  // slot i: the first free one
        curve->m_loaded = true;
        curve->MarkChanged();
        if (entries[i] == 0) continue;
        std::string why;
        chunk.Seek(entries[i]);
        CTrackKeyBase::SetText(curve->m_name, OptionalText(chunk));
        chunk.Skip(4);
        if (!chunk.Ok() || !AnimCurve_ReadChannels(chunk, curve, why)) {
            error = "curve " + std::to_string(i) + ": " + (why.empty() ? chunk.Error() : why);
            return false;
        }
    }
    return true;
}

std::int32_t AnimCurve_Find(const char* name) {
    if (!name) return -1;
    for (const CAnimCurve* curve : g_CurveTable.slots)
        if (curve && curve->m_name && std::strcmp(curve->m_name, name) == 0) return curve->m_index;
    return -1;
}

const char* AnimCurve_GetName(std::int32_t index) {
    const CAnimCurve* curve = GetCurve(index);
    return curve ? curve->m_name : nullptr;
}
