#pragma once
// Slides already turned into textures, kept for their next showing so that a slide shown
// again costs one copy instead of a rasterisation. Keyed by file and size: the same file at
// another window size is another picture. Only the textures are kept (the pixel buffers are
// freed once uploaded), and their pixels together never pass a fixed cap.

#include <SDL2/SDL.h>

#include <cstddef>
#include <list>
#include <string>

namespace slide_cache {

// 128 MiB of pixels: fifteen slides at 1920x1080, three at 3840x2160.
inline constexpr std::size_t CAP_BYTES = std::size_t{128} << 20;

class Cache {
public:
    Cache() = default;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    ~Cache() { clear(); }

    // The texture of `path` at width x height, or null; a hit becomes the most recent entry.
    SDL_Texture* find(const std::string& path, int width, int height);
    // Whether it is kept, leaving the order of use as it is.
    bool contains(const std::string& path, int width, int height) const;
    // Takes ownership of `texture`, then drops the least recently used entries until the
    // pixels fit the cap again, never `in_use` nor the new entry: those two may stay above it.
    void insert(const std::string& path, int width, int height, SDL_Texture* texture, const SDL_Texture* in_use);
    void clear();
    std::size_t bytes() const { return total_bytes; }

private:
    struct Entry {
        std::string path;
        int width;
        int height;
        SDL_Texture* texture;
    };
    std::list<Entry> entries; // most recently used first
    std::size_t total_bytes = 0;
};

} // namespace slide_cache
