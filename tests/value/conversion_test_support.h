// Shared helpers of the value tests: a raise handler that records instead of throwing, and
// makers of values.
#pragma once

#include <string>
#include <vector>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/rvalue.h"

// While alive, raised errors are recorded and Error_Raise returns (as when errors are muted),
// so the fallback results can be checked.
class RecordRaises {
public:
    RecordRaises() {
        Texts().clear();
        Error_SetRaiseHandler([](const char* text) { Texts().push_back(text); });
    }
    ~RecordRaises() { Error_SetRaiseHandler(nullptr); }
    static std::vector<std::string>& Texts() {
        static std::vector<std::string> texts;
        return texts;
    }
    std::string Last() const { return Texts().empty() ? std::string() : Texts().back(); }
    std::size_t Count() const { return Texts().size(); }
    void Clear() { Texts().clear(); }
};

inline RValue MakeString(const char* text) {
    RValue v = RValue_Undefined();
    RValue_CreateString(&v, text);
    return v;
}

inline RValue MakeKind(std::uint32_t kind, std::int64_t payload = 0) {
    RValue v;
    RValue_SetRaw(v, kind, payload);
    return v;
}

inline RValue MakeBool(double payload) {
    RValue v = RValue_Number(payload);
    v.kind = eRValueKind_bool;
    return v;
}

inline RValue MakeInt32(std::int32_t i) {
    RValue v = RValue_Undefined();
    v.v64 = 0;
    v.v32 = i;
    v.kind = eRValueKind_int32;
    return v;
}
