// A native library for the extension tests: number and text functions for every argument
// place and both results, the callback registration and the interface entry, which records
// what the runtime handed it and calls some of the services back.

// The failed assertion is a crash the crash-dump tests meet: it stays in every build type.
#undef NDEBUG
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

struct RValue;
class CInstance;

namespace {
std::string g_text;                // the last text result
std::string g_preGraphics;         // the argument of the pre-graphics entry
int g_callbacksGiven = -1;         // non-null callbacks RegisterCallbacks received
unsigned long long g_tableSize;    // what the interface entry was told
double g_probe[8];                 // results of the services the entry called
int g_initCalls, g_finalCalls;
void* g_table[94];                 // a copy: the runtime's table lasts only for the entry's call
double g_arrayProbe[8];            // what the array services answered
void* g_spriteRecord;              // the request record of the last sprite asked for

template <typename F>
F Entry(int i) {
    return reinterpret_cast<F>(g_table[i]);
}

// A value as the runtime lays it out: payload, flags, kind.
struct alignas(16) Value {
    unsigned char bytes[16] = {};
    explicit Value(std::uint32_t kind, double number = 0) {
        std::memcpy(bytes, &number, 8);
        std::memcpy(bytes + 12, &kind, 4);
    }
    std::uint32_t Kind() const {
        std::uint32_t kind;
        std::memcpy(&kind, bytes + 12, 4);
        return kind & 0xFFFFFFu;
    }
    double Number() const {
        double number;
        std::memcpy(&number, bytes, 8);
        return number;
    }
};
constexpr std::uint32_t kNumber = 0, kUndefined = 5;
}  // namespace

extern "C" {

double add2(double a, double b) { return a + b; }
double len_plus(const char* s, double d) { return (s ? static_cast<double>(std::strlen(s)) * 1000 : -1000) + d; }
const char* tag_ds(double d, const char* s) {
    char number[32];
    std::snprintf(number, sizeof(number), "%g", d);
    g_text = std::string(number) + ":" + (s ? s : "(null)");
    return g_text.c_str();
}
double third_text(double a, double b, const char* s) { return a * 100 + b * 10 + (s ? std::strlen(s) : 0); }
const char* join4(const char* a, const char* b, const char* c, const char* d) {
    g_text = std::string(a ? a : "-") + (b ? b : "-") + (c ? c : "-") + (d ? d : "-");
    return g_text.c_str();
}
double sum16(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8,
             double a9, double a10, double a11, double a12, double a13, double a14, double a15) {
    const double a[16] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
    double sum = 0;
    for (int i = 0; i < 16; ++i) sum += a[i] * (i + 1);
    return sum;
}
const char* null_text() { return nullptr; }
double ext_init() { return ++g_initCalls; }
double ext_final() { return ++g_finalCalls; }
double init_calls() { return g_initCalls; }
double final_calls() { return g_finalCalls; }

void RegisterCallbacks(void* a, void* b, void* c, void* d) {
    g_callbacksGiven = (a != nullptr) + (b != nullptr) + (c != nullptr) + (d != nullptr);
}
double callbacks_given() { return g_callbacksGiven; }

void QVExtensionInitialise(void* const* table, unsigned long long size) {
    std::memcpy(g_table, table, sizeof(g_table));
    g_tableSize = size;
    Entry<void (*)(const char*, ...)>(0)("extension says %d\n", 42);
    const std::int32_t map = Entry<std::int32_t (*)(std::int32_t, ...)>(47)(1, "a", 1.0, nullptr);
    Entry<bool (*)(std::int32_t, const char*, double)>(48)(map, "b", 2.0);
    Entry<bool (*)(std::int32_t, const char*, const char*)>(49)(map, "c", "three");
    g_probe[0] = map;
    const int buffer = Entry<int (*)(std::int32_t, int, int)>(53)(16, 1, 1);
    g_probe[1] = Entry<std::int32_t (*)(int, std::int32_t, const void*, std::int32_t, bool, bool)>(52)(
        buffer, 0, "abcd", 4, false, false);
    void* data = nullptr;
    std::int32_t used = -1;
    g_probe[2] = Entry<bool (*)(int, void**, std::int32_t*)>(51)(buffer, &data, &used) ? used : -1;
    g_probe[3] = data && std::memcmp(data, "abcd", 4) == 0 ? 1 : 0;
    Entry<void (*)(void*)>(6)(data);
    g_probe[4] = buffer;
    // A struct with two members, then their names.
    alignas(16) unsigned char value[16] = {};
    std::uint32_t undefinedKind = 5;
    std::memcpy(value + 12, &undefinedKind, 4);
    Entry<void (*)(void*)>(75)(value);
    Entry<void (*)(void*, const char*, double)>(77)(value, "first", 1.0);
    Entry<void (*)(void*, const char*, double)>(77)(value, "second", 2.0);
    const char* names[4] = {};
    std::int32_t count = 4;
    g_probe[5] = Entry<std::int32_t (*)(void*, const char**, std::int32_t*)>(92)(value, names, &count);
    g_probe[6] = count;
    // The struct as the first of an argument block: entry 93 hands it back.
    g_probe[7] = Entry<void* (*)(void*, int)>(93)(value, 0) == value ? 1 : 0;
    Entry<void (*)(void*)>(27)(value);
}
void PreGraphicsInitialisation(const char* argument) { g_preGraphics = argument ? argument : "(null)"; }
double pre_graphics_length() { return static_cast<double>(g_preGraphics.size()); }

// Element writes and reads (entries 23 and 24), bad arguments among them.
double array_checks() {
    const auto write = Entry<void (*)(void*, const void*, void*, std::int32_t)>(23);
    const auto read = Entry<bool (*)(void*, void*, void*, std::int32_t, bool, bool)>(24);
    Value array(kUndefined), number(kNumber, 7.5), out(kUndefined);
    write(array.bytes, number.bytes, nullptr, 3);  // [0, 0, 0, 7.5]
    g_arrayProbe[0] = array.Kind();
    g_arrayProbe[1] = read(out.bytes, array.bytes, nullptr, 3, false, false) ? out.Number() : -1;
    g_arrayProbe[2] = read(out.bytes, array.bytes, nullptr, 1, false, false) ? out.Number() : -1;
    g_arrayProbe[3] = read(out.bytes, array.bytes, nullptr, 4, false, false) + 10 * (out.Kind() == kNumber);
    g_arrayProbe[4] = read(out.bytes, array.bytes, nullptr, -1, false, false);
    write(nullptr, number.bytes, nullptr, 0);
    write(array.bytes, nullptr, nullptr, 0);
    write(array.bytes, number.bytes, nullptr, 0x7FFFFFFF);
    g_arrayProbe[5] = read(nullptr, array.bytes, nullptr, 0, false, false) +
                      read(out.bytes, nullptr, nullptr, 0, false, false) +
                      read(out.bytes, array.bytes, nullptr, 0x7FFFFFFF, true, true);
    // Still four elements, element 0 still 0.
    g_arrayProbe[6] = read(out.bytes, array.bytes, nullptr, 0, false, false) && out.Number() == 0 &&
                      read(out.bytes, array.bytes, nullptr, 3, false, false) &&
                      !read(out.bytes, array.bytes, nullptr, 4, false, false);
    // Write mode with growth: a reference to element 5, made an array; six elements then.
    g_arrayProbe[7] = read(out.bytes, array.bytes, nullptr, 5, true, true) ? out.Kind() : -1;
    g_arrayProbe[7] += 10 * read(out.bytes, array.bytes, nullptr, 5, false, false) + 100 * out.Kind();
    Entry<void (*)(void*)>(27)(out.bytes);
    Entry<void (*)(void*)>(27)(array.bytes);
    return 0;
}
double array_probe(double i) { return g_arrayProbe[static_cast<int>(i)]; }

// A sprite for a response (entry 38): its index; the record is kept for the test to complete.
double sprite_request(double x, double y, double frames, double flags) {
    std::int32_t index = -1;
    g_spriteRecord = Entry<void* (*)(std::int32_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(38)(
        &index, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(frames),
        static_cast<std::int32_t>(flags));
    return index;
}
// Field i of that record: index, frames, x origin, y origin, flags.
double sprite_record_field(double i) {
    std::int32_t field;
    std::memcpy(&field, static_cast<const char*>(g_spriteRecord) + 4 * static_cast<int>(i), 4);
    return field;
}
void* sprite_record() { return g_spriteRecord; }
// Entry 38 without a place for the index, and entries 36 and 37 without a request.
double sprite_bad_arguments() {
    const void* record = Entry<void* (*)(std::int32_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(38)(
        nullptr, 0, 0, 1, 0);
    std::int32_t map = -7;
    const std::int32_t subtype =
        Entry<std::int32_t (*)(void*, void*, std::int32_t*)>(36)(nullptr, g_spriteRecord, &map);
    Entry<void (*)(void*)>(37)(nullptr);
    return (record == nullptr) + 10 * (subtype == 0 && map == -7);
}

// The package table (entry 54): the count after the first word, then the packages; answers
// count * 10 + the packages that are not empty slots.
double package_table() {
    const auto* table = static_cast<const unsigned char*>(g_table[54]);
    std::int32_t count;
    void* const* items;
    std::memcpy(&count, table + 8, 4);
    std::memcpy(&items, table + 16, 8);
    int present = 0;
    for (int i = 0; i < count; ++i) present += items[i] != nullptr;
    return count * 10 + present;
}

// Crashes for the crash-dump tests: the text's address is printed first, so that the test can
// look for the text in the dump. The sanitizer must not stop the store first.
__attribute__((no_sanitize_undefined)) double crash_with_text(const char* text) {
    std::printf("text at %p\n", static_cast<const void*>(text));
    std::fflush(stdout);
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
double assert_positive(double d) {
    assert(d > 0);
    return d;
}

double table_size() { return static_cast<double>(g_tableSize); }
double probe(double i) { return g_probe[static_cast<int>(i)]; }

}  // extern "C"

// The routine form, found by its C++ name: the argument count plus the first argument's number.
void routine_form(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double first = 0;
    if (argc > 0) std::memcpy(&first, args, 8);
    const double value = argc * 100 + first;
    std::uint32_t zero = 0;
    std::memcpy(&result, &value, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(&result) + 8, &zero, 4);
    std::memcpy(reinterpret_cast<unsigned char*>(&result) + 12, &zero, 4);
}
