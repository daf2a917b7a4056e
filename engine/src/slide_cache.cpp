/*
 * Owns window-sized textures in two lists, `shown` ordered by recency and `ahead` by upload, and
 * destroys them as a list outgrows its budget. A lookup moves its hit to the front of `shown`, so
 * trim can evict from the back. Pins are bare keys kept beside the lists, so a slide can be pinned
 * before it has a texture. makeRoom goes before a slide is drawn, an insert after it.
 */
#include "engine/src/slide_cache.h"

#include <algorithm>
#include <iterator>

namespace slide_cache {

SDL_Texture* Cache::find(const std::string& path, int width, int height, const SDL_Texture* in_use) {
    const Key key{path, width, height};
    const auto matches = [&](const Entry& entry) { return entry.key == key; };
    if (const auto entry = std::find_if(shown.begin(), shown.end(), matches); entry != shown.end()) {
        shown.splice(shown.begin(), shown, entry);
        return entry->texture;
    }
    const auto entry = std::find_if(ahead.begin(), ahead.end(), matches);
    if (entry == ahead.end()) {
        return nullptr;
    }
    // Splicing moves the list node itself, so `entry` stays valid; now at the front, it is spared
    // by trim and its texture can be returned.
    shown.splice(shown.begin(), ahead, entry);
    trim(shownSlides(width, height), in_use);
    return entry->texture;
}

bool Cache::contains(const std::string& path, int width, int height) const {
    const Key key{path, width, height};
    const auto matches = [&](const Entry& entry) { return entry.key == key; };
    return std::any_of(shown.begin(), shown.end(), matches) || std::any_of(ahead.begin(), ahead.end(), matches);
}

void Cache::insertShown(const std::string& path, int width, int height, SDL_Texture* texture,
                        const SDL_Texture* in_use) {
    shown.push_front({{path, width, height}, texture});
    trim(shownSlides(width, height), in_use);
}

void Cache::makeRoom(bool for_ahead, int width, int height, const SDL_Texture* in_use) {
    if (!for_ahead) {
        // One place is left free for the slide to come. The budget is at least 1, so the
        // subtraction cannot wrap; at 3840x2160 it gives 0, and even the most recent slide may
        // then go.
        trim(shownSlides(width, height) - 1, in_use, false);
        return;
    }
    while (!ahead.empty() && ahead.size() >= aheadSlides(width, height)) {
        SDL_DestroyTexture(ahead.front().texture);
        ahead.pop_front();
    }
}

void Cache::insertAhead(const std::string& path, int width, int height, SDL_Texture* texture) {
    ahead.push_back({{path, width, height}, texture});
    while (ahead.size() > aheadSlides(width, height)) {
        SDL_DestroyTexture(ahead.front().texture);
        ahead.pop_front();
    }
}

void Cache::pin(const std::string& path, int width, int height) {
    const Key key{path, width, height};
    // Pinning again does not renew a pin: with A and B pinned in that order, pinning A and then C
    // drops A.
    if (pinned(key)) {
        return;
    }
    pins.push_back(key);
    if (pins.size() > PINNED_SLIDES) {
        pins.pop_front();
        // The slide unpinned counts among the shown ones again; the one on screen, the most
        // recent, stays.
        if (!shown.empty()) {
            trim(shownSlides(shown.front().key.width, shown.front().key.height), shown.front().texture);
        }
    }
}

void Cache::clear() {
    for (const std::list<Entry>* part : {&shown, &ahead}) {
        for (const Entry& entry : *part) {
            SDL_DestroyTexture(entry.texture);
        }
    }
    shown.clear();
    ahead.clear();
    pins.clear();
}

bool Cache::pinned(const Key& key) const { return std::find(pins.begin(), pins.end(), key) != pins.end(); }

void Cache::trim(std::size_t budget, const SDL_Texture* in_use, bool keep_most_recent) {
    // The texture in use counts towards the budget although the loop skips it. With budget 3 and A
    // to E from most to least recent, D pinned, four count and only E goes.
    std::size_t unpinned = static_cast<std::size_t>(
        std::count_if(shown.begin(), shown.end(), [&](const Entry& entry) { return !pinned(entry.key); }));
    auto entry = shown.end();
    const auto last = keep_most_recent && !shown.empty() ? std::next(shown.begin()) : shown.begin();
    // From the least recent towards the most recent.
    while (unpinned > budget && entry != last) {
        --entry;
        if (entry->texture == in_use || pinned(entry->key)) {
            continue;
        }
        SDL_DestroyTexture(entry->texture);
        // erase returns the entry after the removed one, so the next decrement lands on its
        // predecessor.
        entry = shown.erase(entry);
        --unpinned;
    }
}

} // namespace slide_cache
