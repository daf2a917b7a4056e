/*
 * Draws announced slides into pixel buffers on one worker thread, and hands each buffer to the
 * render thread once. The render thread's calls edit `upcoming`, from which plan rebuilds `queue`;
 * work takes jobs from its front and leaves results in `drawn`. `mutex` guards all of this state
 * and is released only while a slide is being drawn. The one condition variable `changed` serves
 * both directions, new work for the worker and a finished slide for a waiting caller, hence
 * notify_all.
 */
#include "engine/src/slide_preparer.h"

#include "engine/src/raster.h"

#include <algorithm>

namespace slide_preparer {

Preparer::Preparer(const slide_cache::Cache& kept) : kept(kept) {}

Preparer::~Preparer() {
    {
        // Set under the lock, so the worker cannot miss the change between testing its condition
        // and going to sleep.
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

void Preparer::announce(const std::vector<std::string>& slides, int new_width, int new_height) {
    {
        const std::lock_guard lock(mutex);
        upcoming.assign(slides.begin(), slides.end());
        if (new_width != width || new_height != height) {
            // These buffers have the old size. A slide still in hand at that size is dropped by
            // work when it finishes.
            drawn.clear();
            spare.reset();
        }
        width = new_width;
        height = new_height;
        plan();
        if (!worker.joinable()) {
            worker = std::thread([this] { work(); });
        }
    }
    changed.notify_all();
}

Pixels Preparer::shown(const std::string& path, int shown_width, int shown_height) {
    Pixels pixels;
    {
        std::unique_lock lock(mutex);
        if (shown_width != width || shown_height != height) {
            return pixels;
        }
        // Drawing it a second time here would only take longer than waiting for the thread.
        changed.wait(lock, [&] { return !in_hand || in_hand->path != path; });
        const auto ready =
            std::find_if(drawn.begin(), drawn.end(), [&](const Prepared& slide) { return slide.path == path; });
        if (ready != drawn.end()) {
            pixels = std::move(ready->pixels);
            drawn.erase(ready);
        }
        std::size_t position = 0;
        if (withinLookahead(path, &position)) {
            // The slide shown goes along with those skipped before it: with A, B, C announced and
            // B shown, the position is 1, two entries are erased and C is left.
            upcoming.erase(upcoming.begin(), upcoming.begin() + static_cast<std::ptrdiff_t>(position) + 1);
        }
        plan();
    }
    changed.notify_all();
    return pixels;
}

std::optional<Prepared> Preparer::takeDrawn(int shown_width, int shown_height) {
    const std::lock_guard lock(mutex);
    if (shown_width != width || shown_height != height) {
        return std::nullopt;
    }
    // A slide that could not be drawn stays listed, so that it is not tried again before it
    // is shown; its showing then reports the fault.
    const auto ready =
        std::find_if(drawn.begin(), drawn.end(), [](const Prepared& slide) { return slide.pixels != nullptr; });
    if (ready == drawn.end()) {
        return std::nullopt;
    }
    // The slide stays in `upcoming`, and plan knows it as done only through `kept`: its texture
    // must be in the cache before the next plan, or it is drawn again.
    Prepared taken = std::move(*ready);
    drawn.erase(ready);
    return taken;
}

void Preparer::recycle(Pixels pixels, int shown_width, int shown_height) {
    const std::lock_guard lock(mutex);
    // One spare is held at most; a buffer not kept is freed with the parameter on return.
    if (shown_width == width && shown_height == height && !queue.empty() && !spare) {
        spare = std::move(pixels);
    }
}

void Preparer::pause() {
    const std::lock_guard lock(mutex);
    paused = true;
}

// Without pause() first, the worker could begin another slide as soon as this returns.
void Preparer::awaitIdle() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !in_hand; });
}

void Preparer::resume() {
    {
        const std::lock_guard lock(mutex);
        paused = false;
        plan();
    }
    changed.notify_all();
}

void Preparer::clear() {
    const std::lock_guard lock(mutex);
    // With nothing announced, a slide still in hand fails the look-ahead test in work and is let
    // go when finished.
    upcoming.clear();
    queue.clear();
    drawn.clear();
    spare.reset();
}

bool Preparer::withinLookahead(const std::string& path, std::size_t* position) const {
    // Drawn ahead or uploaded ahead, never both.
    const std::size_t ahead = std::min(upcoming.size(), slide_cache::aheadSlides(width, height));
    const auto end = upcoming.begin() + static_cast<std::ptrdiff_t>(ahead);
    const auto found = std::find(upcoming.begin(), end, path);
    if (found == end) {
        return false;
    }
    if (position != nullptr) {
        *position = static_cast<std::size_t>(found - upcoming.begin());
    }
    return true;
}

// Reads `kept`, which this mutex does not protect, so it must run on the render thread and never
// from work.
void Preparer::plan() {
    drawn.remove_if([&](const Prepared& slide) { return !withinLookahead(slide.path, nullptr); });
    queue.clear();
    for (const std::string& path : upcoming) {
        // The test is by path, so a repeated slide does not end the loop: with A, B, A, C and a
        // look-ahead of 2, the second A passes, is found queued already, and C stops it.
        if (!withinLookahead(path, nullptr)) {
            break;
        }
        const bool is_drawn =
            std::any_of(drawn.begin(), drawn.end(), [&](const Prepared& slide) { return slide.path == path; });
        const bool is_queued =
            std::any_of(queue.begin(), queue.end(), [&](const Job& job) { return job.path == path; });
        if (!is_drawn && !is_queued && !(in_hand && in_hand->path == path) && !kept.contains(path, width, height)) {
            queue.push_back({path, width, height});
        }
    }
}

void Preparer::work() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return stopping || (!paused && !queue.empty()); });
        if (stopping) {
            return;
        }
        // Copied, since plan may rebuild the queue once the lock is released; `in_hand` then keeps
        // the same path from being queued again.
        const Job job = queue.front();
        queue.pop_front();
        in_hand = job;
        // The spare is always of the size announced, which every job in the queue has.
        Pixels pixels = std::move(spare);
        lock.unlock();
        // librsvg and cairo objects of this thread's own: nothing here is shared with the
        // render thread but the finished buffer.
        if (const auto document = raster::open(job.path)) {
            // release() gives up the spare before reset() takes the result, so getting the same
            // buffer back does not free it.
            pixels.reset(raster::drawFitted(*document, job.width, job.height, pixels.release()));
        } else {
            // Null pixels are still listed in `drawn`, which is how plan knows not to retry the
            // file.
            pixels.reset();
        }
        lock.lock();
        in_hand.reset();
        if (queue.empty()) {
            spare.reset();
        }
        ++drawn_count;
        // The announcement may have moved on meanwhile: a slide no longer wanted is let go.
        if (job.width == width && job.height == height && withinLookahead(job.path, nullptr)) {
            drawn.push_back({job.path, std::move(pixels)});
        }
        changed.notify_all();
    }
}

} // namespace slide_preparer
