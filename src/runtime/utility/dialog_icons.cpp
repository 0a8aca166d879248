/*
 * Turns an entry's PNG into a GL texture and records the outcome under its icon key in one
 * process-wide map. iconTextureFor claims the key before decoding, so success and failure both
 * leave a record, and later frames only look it up. releaseIconTextures empties the map, after
 * which a key seen again is decoded anew.
 */
#include "runtime/utility/dialog_icons.h"

#include <map>

#include "runtime/host/gl_functions.h"

namespace kt2rt::utility {
namespace {

// Map nodes do not move on insertion, so the pointers iconTextureFor returns stay valid until
// releaseIconTextures clears the map.
std::map<u64, IconTexture>& cache() {
    static std::map<u64, IconTexture> icons;
    return icons;
}

// Uploads RGBA pixels as a new texture, leaving the caller's GL state as it found it.
u32 uploadIcon(const std::vector<u8>& rgba, int width, int height) {
    GLint boundTexture = 0, alignment = 0, rowLength = 0, unpackBuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    // With an unpack buffer bound, glTexImage2D would read the pixel pointer as an offset into
    // that buffer.
    if (unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only level 0 is uploaded; the default minifying filter expects mipmaps and would leave the
    // texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(boundTexture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    if (unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
    return texture;
}

} // namespace

const IconTexture* iconTextureFor(const SaveListEntry& entry) {
    if (!entry.iconPng || entry.iconPng->empty()) return nullptr;
    auto [it, inserted] = cache().try_emplace(entry.iconKey);
    if (!inserted) return it->second.texture != 0 ? &it->second : nullptr;
    std::vector<u8> rgba;
    int width = 0, height = 0;
    // The record inserted above stays with texture 0, which later calls read as failed.
    if (!decodeIconPng(*entry.iconPng, rgba, width, height)) return nullptr;
    it->second = IconTexture{uploadIcon(rgba, width, height), width, height};
    return it->second.texture != 0 ? &it->second : nullptr;
}

void releaseIconTextures() {
    for (const auto& [key, icon] : cache()) {
        if (icon.texture != 0) {
            const GLuint name = icon.texture;
            glDeleteTextures(1, &name);
        }
    }
    cache().clear();
}

std::size_t cachedIconCount() { return cache().size(); }

} // namespace kt2rt::utility
