/*
 * Keeps textures in a list ordered by use, with a running byte total beside it. A hit in find
 * moves its entry to the front, and insert adds at the front and destroys from the back. The total
 * rises and falls by the same size formula, so it stays equal to the sum over the entries.
 */
#include "engine/src/slide_cache.h"

#include <algorithm>

namespace slide_cache {
namespace {

std::size_t pixelBytes(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

} // namespace

SDL_Texture* Cache::find(const std::string& path, int width, int height) {
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (entry->path == path && entry->width == width && entry->height == height) {
            // splice relinks the node without copying it, so the iterator still points at the
            // entry on the next line.
            entries.splice(entries.begin(), entries, entry);
            return entry->texture;
        }
    }
    return nullptr;
}

bool Cache::contains(const std::string& path, int width, int height) const {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.path == path && entry.width == width && entry.height == height;
    });
}

void Cache::insert(const std::string& path, int width, int height, SDL_Texture* texture, const SDL_Texture* in_use) {
    entries.push_front({path, width, height, texture});
    total_bytes += pixelBytes(width, height);
    auto entry = entries.end();
    // From the least recent towards the new entry, which stays whatever its size.
    while (total_bytes > CAP_BYTES && std::prev(entry) != entries.begin()) {
        --entry;
        if (entry->texture == in_use) {
            continue;
        }
        total_bytes -= pixelBytes(entry->width, entry->height);
        SDL_DestroyTexture(entry->texture);
        // erase returns the node after the removed one, so the next step back reaches the next
        // more recent entry.
        entry = entries.erase(entry);
    }
}

void Cache::clear() {
    for (const Entry& entry : entries) {
        SDL_DestroyTexture(entry.texture);
    }
    entries.clear();
    total_bytes = 0;
}

} // namespace slide_cache
