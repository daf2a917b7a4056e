#pragma once
// SVG rasterisation shared by slides and buttons: librsvg draws through cairo into a
// zero-filled ARGB32 buffer, and SDL gets a surface laid over that buffer.

#include <SDL2/SDL.h>
#include <librsvg/rsvg.h>

#include <optional>
#include <string>

#include "owners/cairo_owners.h"
#include "owners/rsvg_owners.h"

namespace raster {

struct Document {
    owner::Owned<RsvgHandle> handle;
    int width; // natural size, whole pixels
    int height;
};

// Empty when the file is missing, unreadable, not SVG, or has no drawable size.
std::optional<Document> open(const std::string& path);

// A width x height ARGB32 buffer (rows of width x 4 bytes) with the document drawn from its
// top-left corner at `scale`: `reused` (a buffer of that size from an earlier draw, cleared
// here) when given, a new one otherwise; null when none can be allocated. The caller owns
// the buffer and frees it with std::free.
unsigned char* draw(const Document& document, float scale, int width, int height, unsigned char* reused = nullptr);
// As draw(), at the one uniform scale that fits the whole document in width x height: a
// document of another aspect ratio leaves a transparent band right or below.
unsigned char* drawFitted(const Document& document, int width, int height, unsigned char* reused = nullptr);

// Before the first slide (again is harmless): every block of a slide's size (buffers, and the
// textures the GL driver copies them into) gets a mapping of its own, returned to the system
// when freed. Left to itself, glibc raises that threshold to the size of the first such
// block freed, and from then on serves them from its heap, where the holes that each
// evicted slide leaves are kept and never given back.
void mapLargeBlocks();

// A surface over the top-left width x height part of `pixels`, rows of `pitch` bytes, in
// cairo's ARGB32 layout. The surface does not own the buffer.
SDL_Surface* wrap(unsigned char* pixels, int width, int height, int pitch);

// A texture of `surface` that composites cairo's premultiplied pixels as premultiplied, so
// antialiased edges blend into what lies under them at their true colour. Null on failure.
SDL_Texture* texture(SDL_Renderer* renderer, SDL_Surface* surface);

// Destroys the texture, then frees the surface and then its buffer, leaving all three null.
void release(SDL_Texture*& texture, SDL_Surface*& surface, unsigned char*& pixels);
// Frees the surface and then its buffer, leaving both null.
void release(SDL_Surface*& surface, unsigned char*& pixels);

} // namespace raster
