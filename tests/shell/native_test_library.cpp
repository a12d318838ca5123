// A native library for the extension tests: number and text functions for every argument
// place and both results, the callback registration and the interface entry, which records
// what the runtime handed it and calls some of the services back.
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
void* const* g_table;

template <typename F>
F Entry(int i) {
    return reinterpret_cast<F>(g_table[i]);
}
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
    g_table = table;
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
