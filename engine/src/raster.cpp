#include "engine/src/raster.h"

#include "stimora/screen_layout.h"

#include <cairo.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace raster {
namespace {

constexpr Uint32 RED_MASK = 0x00FF0000;
constexpr Uint32 GREEN_MASK = 0x0000FF00;
constexpr Uint32 BLUE_MASK = 0x000000FF;
constexpr Uint32 ALPHA_MASK = 0xFF000000;

// Straight alpha from premultiplied, for renderers without custom blend modes.
void unpremultiply(SDL_Surface* surface) {
    for (int y = 0; y < surface->h; ++y) {
        // Pitch counts bytes and may exceed w * 4: a reduced button's surface covers only part of
        // each buffer row.
        auto* row = reinterpret_cast<Uint32*>(static_cast<unsigned char*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < surface->w; ++x) {
            const Uint32 pixel = row[x];
            const Uint32 alpha = pixel >> 24;
            // Alpha 0 would divide by zero, and at 255 both forms are equal.
            if (alpha == 0 || alpha == 255) {
                continue;
            }
            // Adding alpha / 2 rounds to nearest: channel 64 at alpha 128 gives (16320 + 64) / 128
            // = 128. A premultiplied channel is at most its alpha, so the result stays within 255
            // and cannot spill into the next channel.
            const auto straight = [alpha](Uint32 channel) { return (channel * 255 + alpha / 2) / alpha; };
            row[x] = (alpha << 24) | (straight((pixel >> 16) & 0xFF) << 16) | (straight((pixel >> 8) & 0xFF) << 8) |
                     straight(pixel & 0xFF);
        }
    }
}

} // namespace

std::optional<Document> open(const std::string& path) {
    // The error detail is of no use to the caller: a slide either loads or it does not.
    owner::Owned<RsvgHandle> handle = owner::adopt(rsvg_handle_new_from_file(path.c_str(), nullptr));
    if (!handle) {
        return std::nullopt;
    }
    RsvgDimensionData dimensions{};
    rsvg_handle_get_dimensions(handle.get(), &dimensions);
    // A document without a size would give an infinite scale and an empty buffer.
    if (dimensions.width <= 0 || dimensions.height <= 0) {
        return std::nullopt;
    }
    return Document{std::move(handle), dimensions.width, dimensions.height};
}

unsigned char* draw(const Document& document, float scale, int width, int height, unsigned char* reused) {
    const int stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    // A new block comes zeroed from the system: only a reused one needs clearing.
    auto* pixels = reused != nullptr ? static_cast<unsigned char*>(std::memset(reused, 0, size))
                                     : static_cast<unsigned char*>(std::calloc(size, 1));
    if (pixels == nullptr) {
        return nullptr;
    }
    const owner::Owned<cairo_surface_t> surface =
        owner::adopt(cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride));
    const owner::Owned<cairo_t> context = owner::adopt(cairo_create(surface.get()));
    cairo_scale(context.get(), scale, scale);
    rsvg_handle_render_cairo(document.handle.get(), context.get());
    cairo_surface_finish(surface.get());
    return pixels;
}

unsigned char* drawFitted(const Document& document, int width, int height, unsigned char* reused) {
    const float scale_x = static_cast<float>(width) / static_cast<float>(document.width);
    const float scale_y = static_cast<float>(height) / static_cast<float>(document.height);
    return draw(document, scale_x < scale_y ? scale_x : scale_y, width, height, reused);
}

void mapLargeBlocks() {
    // A 512x512 picture's pixels: below every slide and texture of a window, above most of
    // what a parser or the toolkit allocates. Setting it also keeps glibc from moving it.
    constexpr int THRESHOLD_BYTES = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, THRESHOLD_BYTES);
}

SDL_Surface* wrap(unsigned char* pixels, int width, int height, int pitch) {
    return SDL_CreateRGBSurfaceFrom(pixels, width, height, 32, pitch, RED_MASK, GREEN_MASK, BLUE_MASK, ALPHA_MASK);
}

SDL_Texture* texture(SDL_Renderer* renderer, SDL_Surface* surface) {
    static const SDL_BlendMode premultiplied =
        SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
                                   SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
    SDL_Texture* made = SDL_CreateTextureFromSurface(renderer, surface);
    if (made == nullptr || SDL_SetTextureBlendMode(made, premultiplied) == 0) {
        return made;
    }
    // SDL's software renderer knows only its fixed blend modes: give it straight alpha.
    SDL_DestroyTexture(made);
    // This rewrites the caller's buffer in place, so the same surface must not be uploaded again
    // afterwards: its pixels would be divided twice.
    unpremultiply(surface);
    return SDL_CreateTextureFromSurface(renderer, surface);
}

void release(SDL_Surface*& surface, unsigned char*& pixels) {
    // Both frees accept null, so partly filled slots can be released, or released twice.
    SDL_FreeSurface(surface);
    surface = nullptr;
    std::free(pixels);
    pixels = nullptr;
}

void release(SDL_Texture*& texture, SDL_Surface*& surface, unsigned char*& pixels) {
    if (texture != nullptr) {
        SDL_DestroyTexture(texture);
        texture = nullptr;
    }
    release(surface, pixels);
}

} // namespace raster

namespace screen_layout {

std::optional<Picture> draw_slide(const std::string& path, int window_w, int window_h) {
    const auto document = raster::open(path);
    if (!document) {
        return std::nullopt;
    }
    Picture picture{Picture::pixels_type(raster::drawFitted(*document, window_w, window_h)), window_w, window_h,
                    window_w * 4};
    return picture.pixels ? std::optional(std::move(picture)) : std::nullopt;
}

std::optional<Picture> draw_button(const std::string& path, int window_width, float width_cap) {
    const auto document = raster::open(path);
    if (!document) {
        return std::nullopt;
    }
    const ButtonSize size = button_size(document->width, document->height, window_width, width_cap);
    // Drawn as the screens draw it: scaled into the top-left part of a buffer of its natural size.
    Picture picture{Picture::pixels_type(raster::draw(*document, size.scale, document->width, document->height)),
                    size.w, size.h, document->width * 4};
    return picture.pixels ? std::optional(std::move(picture)) : std::nullopt;
}

} // namespace screen_layout
