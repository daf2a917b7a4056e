#pragma once
// Slides rasterised ahead of their showing on a thread of their own, so that a click on a
// slide's button costs an upload at most, not a rasterisation. The protocol announces the
// slides its coming screens show, in order; the few next ones are drawn into pixel buffers
// while the patient looks at the current screen. The render thread alone talks to SDL: it
// takes the pixels when a slide is shown, or uploads them while a screen waits for input.
//
// Bounds: only the next few announced slides are drawn (as many as the cache keeps uploaded
// ahead at the announced size), slides already kept as
// textures are not drawn again, and a slide's buffer is handed over once, so that no slide's
// pixels are held twice. A buffer uploaded comes back for the next slide to draw, if one
// waits, rather than a new one being mapped for every slide.

#include "engine/src/slide_cache.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace slide_preparer {

struct FreeBuffer {
    void operator()(unsigned char* pixels) const { std::free(pixels); }
};
using Pixels = std::unique_ptr<unsigned char, FreeBuffer>;

struct Prepared {
    std::string path;
    Pixels pixels; // width x height ARGB32, rows of width x 4 bytes, as raster::draw makes them
};

class Preparer {
public:
    // `kept`: the render thread's textures, consulted so that a kept slide is not drawn again.
    explicit Preparer(const slide_cache::Cache& kept);
    Preparer(const Preparer&) = delete;
    Preparer& operator=(const Preparer&) = delete;
    // Stops the thread once the slide in hand is drawn, and frees every buffer.
    ~Preparer();

    // Render thread only, from here on.

    // The slides the coming screens show, in order, at width x height; replaces what was
    // announced before.
    void announce(const std::vector<std::string>& upcoming, int width, int height);
    // `path` is about to be shown: an announced slide within the look-ahead moves the order
    // past it (one further on is a detour and moves nothing). Returns its pixels if they were
    // drawn ahead, waiting for them when they are being drawn right now; null otherwise.
    Pixels shown(const std::string& path, int width, int height);
    // A drawn slide whose upload can be done now, while nothing else waits; empty when none.
    std::optional<Prepared> takeDrawn(int width, int height);
    // A width x height buffer whose slide is uploaded: kept for the next slide to draw at
    // that size if one is waiting, freed otherwise.
    void recycle(Pixels pixels, int width, int height);
    // No slide is begun after pause() until resume(); awaitIdle() returns once the slide in
    // hand, if any, is drawn. Together they give the caller the processor to itself.
    void pause();
    void awaitIdle();
    void resume();
    // Forgets every announcement and drawn slide (the window is going).
    void clear();

    // Inline, so that test programs can read it outside the library.
    std::uint32_t drawnCount() const {
        const std::lock_guard lock(mutex);
        return drawn_count;
    }

private:
    struct Job {
        std::string path;
        int width;
        int height;
    };
    // Hands the thread the slides of the look-ahead that are neither kept, drawn nor in
    // hand, and drops what fell out of it. Called with `mutex` held.
    void plan();
    void work();
    bool withinLookahead(const std::string& path, std::size_t* position) const;

    const slide_cache::Cache& kept;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> upcoming; // announced and not yet shown, in order
    int width = 0;
    int height = 0;
    std::deque<Job> queue;      // to draw, in order
    std::optional<Job> in_hand; // being drawn by the thread
    std::list<Prepared> drawn;  // drawn at width x height, not yet taken
    Pixels spare;               // a width x height buffer to draw the next slide into
    bool paused = false;
    bool stopping = false;
    std::uint32_t drawn_count = 0; // slides this object drew
    std::thread worker;            // started by the first announcement
};

} // namespace slide_preparer
