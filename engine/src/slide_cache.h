#pragma once
// Slides already turned into textures, kept for their next showing so that a slide shown
// again costs one copy instead of a rasterisation. Keyed by file and size: the same file at
// another window size is another picture. Only the textures are kept (the pixel buffers are
// freed once uploaded).
//
// Budgets are counted in slides, each a texture of the whole window: the few slides shown
// last; the slides uploaded ahead of their showing, held apart so that they never push a
// shown slide out; and the pinned slides (the trial's start and release images, shown again
// and again), which neither of the others ever evicts. Past a 1920x1080 window the shown and
// uploaded-ahead budgets hold as many bytes as they do there, one slide at least each: a
// 3840x2160 slide weighs four of those.

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <list>
#include <string>

namespace slide_cache {

// Shown slides kept at 1920x1080 and below, the one on screen among them.
inline constexpr std::size_t SHOWN_SLIDES = 3;
// Slides uploaded ahead and not shown yet at 1920x1080 and below: as many as are drawn ahead.
inline constexpr std::size_t AHEAD_SLIDES = 2;
// Pinned slides, at every size: a trial's start image and its release image.
inline constexpr std::size_t PINNED_SLIDES = 2;

// `slides` (a budget at 1920x1080) for slides of width x height.
constexpr std::size_t budgetAt(std::size_t slides, int width, int height) {
    constexpr std::size_t REFERENCE_PIXELS = std::size_t{1920} * 1080;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    return pixels <= REFERENCE_PIXELS ? slides : std::max<std::size_t>(1, slides * REFERENCE_PIXELS / pixels);
}
inline constexpr std::size_t shownSlides(int width, int height) { return budgetAt(SHOWN_SLIDES, width, height); }
inline constexpr std::size_t aheadSlides(int width, int height) { return budgetAt(AHEAD_SLIDES, width, height); }

class Cache {
public:
    Cache() = default;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    ~Cache() { clear(); }

    // The texture of `path` at width x height, or null. A hit becomes the most recent shown
    // slide (one uploaded ahead joins the shown slides), which may let the least recent one
    // go, never `in_use`.
    SDL_Texture* find(const std::string& path, int width, int height, const SDL_Texture* in_use);
    // Whether it is kept, leaving the order of use as it is.
    bool contains(const std::string& path, int width, int height) const;
    // Before a slide of width x height is drawn for showing (`ahead` false) or uploaded ahead
    // (`ahead` true): lets go of what the new one would put over its budget, never `in_use`,
    // so that a texture leaves before its successor's pixels and texture are made.
    void makeRoom(bool ahead, int width, int height, const SDL_Texture* in_use);
    // Takes ownership of `texture`, a slide about to be shown, then lets the least recently
    // shown slides go until their budget is kept, never `in_use` nor the new entry.
    void insertShown(const std::string& path, int width, int height, SDL_Texture* texture, const SDL_Texture* in_use);
    // Takes ownership of `texture`, a slide uploaded ahead of its showing: beyond its budget
    // the oldest slide uploaded ahead goes, never a shown or pinned one.
    void insertAhead(const std::string& path, int width, int height, SDL_Texture* texture);
    // Keeps `path` at width x height, kept already or once it is, whatever comes after;
    // pinning more than PINNED_SLIDES returns the oldest pin to the shown slides.
    void pin(const std::string& path, int width, int height);
    void clear();

    // Textures held, pinned ones included. Inline, so that test programs can read it outside
    // the library.
    std::size_t count() const { return shown.size() + ahead.size(); }

private:
    struct Key {
        std::string path;
        int width;
        int height;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        SDL_Texture* texture;
    };
    bool pinned(const Key& key) const;
    // Lets the least recently shown unpinned slides go until at most `budget` are left,
    // never `in_use`, nor the most recent while `keep_most_recent`.
    void trim(std::size_t budget, const SDL_Texture* in_use, bool keep_most_recent = true);

    std::list<Entry> shown; // most recently shown first, pinned ones among them
    std::list<Entry> ahead; // oldest upload first
    std::deque<Key> pins;   // most recent pin last
};

} // namespace slide_cache
