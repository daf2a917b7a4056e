// Every throw goes through the C++ runtime's __cxa_throw: the program defines its own, which
// records the chain and hands the throw on to the runtime's (or to a sanitizer's, which
// hands it on in turn). The runtime calls the exception's destructor through us, so the
// record goes with the object.

#include "velorin_store/raised_chains.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#include <dlfcn.h>
#include <execinfo.h>

namespace raised_chains {

namespace {

using Destroy = void (*)(void*);

struct Raised {
    std::vector<void*> frames;
    Destroy destroy;
};

std::mutex& records_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: an exception may still be thrown while static objects are torn down.
std::unordered_map<const void*, Raised>& records() {
    static auto* raised = new std::unordered_map<const void*, Raised>;
    return *raised;
}

// Set while a throw is being recorded, so that a failure inside the recording (memory
// exhausted) is thrown unrecorded instead of waiting for the lock it holds.
thread_local bool recording = false;

void destroy_and_forget(void* object) {
    Destroy destroy = nullptr;
    {
        const std::lock_guard lock(records_mutex());
        const auto found = records().find(object);
        if (found != records().end()) {
            destroy = found->second.destroy;
            records().erase(found);
        }
    }
    if (destroy)
        destroy(object);
}

// Keeps the frames from the throwing function on; returns whether the object is recorded.
bool record(void* object, Destroy destroy, const void* thrower, void* const* frames, int count) noexcept {
    int first = 0;
    while (first < count && frames[first] != thrower)
        ++first;
    if (first == count)
        first = 0;
    try {
        Raised raised{std::vector<void*>(frames + first, frames + count), destroy};
        const std::lock_guard lock(records_mutex());
        records().insert_or_assign(object, std::move(raised));
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::vector<void*> of(const void* exception) {
    const std::lock_guard lock(records_mutex());
    const auto found = records().find(exception);
    return found == records().end() ? std::vector<void*>{} : found->second.frames;
}

} // namespace raised_chains

extern "C" [[noreturn]] [[gnu::noinline]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    static const auto runtime_throw = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    if (!runtime_throw)
        std::abort(); // no C++ runtime to throw with: nothing else could go on either
    bool recorded = false;
    if (!raised_chains::recording) {
        raised_chains::recording = true;
        std::array<void*, 64> frames{};
        const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
        recorded = raised_chains::record(object, destroy, __builtin_return_address(0), frames.data(), count);
        raised_chains::recording = false;
    }
    runtime_throw(object, type, recorded ? raised_chains::destroy_and_forget : destroy);
    __builtin_unreachable();
}
