/*
 * Draws a rectangle of a texture over the current viewport, with the corners worked out in the
 * vertex shader, so there is no vertex buffer to fill. drawTexturedQuad links the program on first
 * use, keeps its handle and uniform locations in one process-wide record, sets texture, filter and
 * uniforms, and then issues a four-vertex strip. releaseBlitProgram empties that record, so a
 * later draw links the program again.
 */
#include "runtime/gpu/blit_program.h"

#include "runtime/gpu/draw_path.h"

namespace kt2rt::gpu {

// Vertex numbers 0 to 3 give p = (0,0), (1,0), (0,1) and (1,1); p * 2 - 1 spreads them to the
// clip-space corners.
const char kQuadVertexShader[] = R"(#version 330 core
uniform vec4 uSrc;
uniform int uFlip;
out vec2 uv;
void main() {
    vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    vec2 q = uFlip != 0 ? vec2(p.x, 1.0 - p.y) : p;
    uv = uSrc.xy + q * uSrc.zw;
}
)";

namespace {

const char kBlitFragment[] = R"(#version 330 core
uniform sampler2D uTex;
uniform int uAlphaOne;
in vec2 uv;
out vec4 color;
void main() {
    vec4 c = texture(uTex, uv);
    color = uAlphaOne != 0 ? vec4(c.rgb, 1.0) : c;
}
)";

struct Blit {
    GLuint program = 0;
    GLint uSrc = -1, uFlip = -1, uAlphaOne = -1, uTex = -1;
    GLuint emptyVao = 0;
};

Blit& blit() {
    static Blit b;
    return b;
}

} // namespace

bool initBlitProgram() {
    Blit& b = blit();
    if (b.program != 0) return true;
    const GLuint program = linkProgram(kQuadVertexShader, kBlitFragment, "blit");
    // A failed link leaves program at 0, so the next call tries again.
    if (program == 0) return false;
    b.program = program;
    b.uSrc = glGetUniformLocation(program, "uSrc");
    b.uFlip = glGetUniformLocation(program, "uFlip");
    b.uAlphaOne = glGetUniformLocation(program, "uAlphaOne");
    b.uTex = glGetUniformLocation(program, "uTex");
    // The core profile refuses to draw without a bound vertex array, even when the shader reads no
    // attributes.
    glGenVertexArrays(1, &b.emptyVao);
    return true;
}

void releaseBlitProgram() {
    Blit& b = blit();
    if (b.program != 0) glDeleteProgram(b.program);
    if (b.emptyVao != 0) glDeleteVertexArrays(1, &b.emptyVao);
    b = Blit{};
}

void drawFullscreenQuad() {
    glBindVertexArray(blit().emptyVao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void drawTexturedQuad(GLuint texture, float uStart, float vStart, float uSize, float vSize,
                      bool flip, bool alphaOne, GLenum filter) {
    if (!initBlitProgram()) return;
    const Blit& b = blit();
    glUseProgram(b.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The filter belongs to the texture object and stays in force after this draw.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    glUniform1i(b.uTex, 0);
    glUniform4f(b.uSrc, uStart, vStart, uSize, vSize);
    glUniform1i(b.uFlip, flip ? 1 : 0);
    glUniform1i(b.uAlphaOne, alphaOne ? 1 : 0);
    drawFullscreenQuad();
}

} // namespace kt2rt::gpu
