/*
 * Decodes compressed textures by drawing them into an RGBA8 framebuffer of the same size and
 * reading that back, one pixel per texel. The constructor brings up a context without any window,
 * records which formats it takes, and builds the single program that Decode reuses. Textures and
 * framebuffers live for one Decode call only. Setup and driver failures surface as GlUnavailable,
 * while bad sizes throw std::invalid_argument. Psnr needs no GL and scores a decoded image against
 * a reference.
 */
#include "support/gl_decoder.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <set>
#include <vector>

namespace vesk::testing {

namespace {

// The corners come from gl_VertexID alone, so no vertex buffer is needed: ids 0, 1 and 2 give
// (-1,-1), (3,-1) and (-1,3). Clipping trims that triangle to the viewport, with no inner edge as
// two triangles would have.
const char* kVertex = R"(#version 300 es
void main() {
    // One triangle that covers the whole viewport.
    vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Fragment centres lie at half coordinates, so (0.5, 0.5) truncates to texel (0, 0) and every
// pixel fetches the texel with its own indices. This holds because Decode makes the viewport as
// large as the texture.
const char* kFragment = R"(#version 300 es
precision highp float;
uniform highp sampler2D tex;
out highp vec4 colour;
void main() {
    colour = texelFetch(tex, ivec2(gl_FragCoord.xy), 0);
}
)";

[[noreturn]] void Fail(const std::string& what) { throw GlUnavailable("GL oracle: " + what); }

GLuint Compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        Fail(std::string("shader does not compile: ") + log);
    }
    return shader;
}

}  // namespace

// Kept out of the header so that tests including it don't pull in the EGL and GL headers.
struct GlDecoder::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint program = 0;
    GLuint vertexArray = 0;
    std::set<std::uint32_t> formats;
};

GlDecoder::GlDecoder() : state_(std::make_unique<State>()) {
    // A software rasteriser decodes the same on every machine and needs no
    // GPU or display.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // Client extensions can be queried before any display exists, which is why EGL_NO_DISPLAY is
    // passed here.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        Fail("EGL_MESA_platform_surfaceless is not offered");
    }
    // An extension entry point, so it is looked up at run time instead of being linked.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) Fail("eglGetPlatformDisplayEXT is missing");
    state_->display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (state_->display == EGL_NO_DISPLAY) Fail("no surfaceless display");
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(state_->display, &major, &minor)) Fail("eglInitialize failed");
    if (!eglBindAPI(EGL_OPENGL_ES_API)) Fail("no GL ES API");
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(state_->display, configAttributes, &config, 1, &configs) || configs < 1) {
        config = nullptr;  // surfaceless contexts may do without a config
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    state_->context = eglCreateContext(state_->display, config, EGL_NO_CONTEXT, contextAttributes);
    if (state_->context == EGL_NO_CONTEXT) Fail("no GL ES 3 context");
    if (!eglMakeCurrent(state_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, state_->context)) {
        Fail("cannot make the context current");
    }

    GLint count = 0;
    glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count);
    std::vector<GLint> formats(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0) glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats.data());
    // Formats are gathered from three sources, the driver's list, the core formats and the
    // extension string; the set absorbs duplicates.
    for (GLint f : formats) state_->formats.insert(static_cast<std::uint32_t>(f));
    // ETC2 and EAC are core in GL ES 3; BPTC and S3TC come by extension.
    state_->formats.insert(kEtc2Rgb);
    state_->formats.insert(kEtc2Rgba8);
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const std::string ext = extensions ? extensions : "";
    if (ext.find("GL_EXT_texture_compression_bptc") != std::string::npos) state_->formats.insert(kBc7);
    if (ext.find("GL_EXT_texture_compression_s3tc") != std::string::npos) {
        state_->formats.insert(kDxt1);
        state_->formats.insert(kDxt5);
    }

    GLuint vertex = Compile(GL_VERTEX_SHADER, kVertex);
    GLuint fragment = Compile(GL_FRAGMENT_SHADER, kFragment);
    state_->program = glCreateProgram();
    glAttachShader(state_->program, vertex);
    glAttachShader(state_->program, fragment);
    glLinkProgram(state_->program);
    // A shader attached to a program is only marked for deletion, so the program keeps working and
    // frees both when it is deleted itself.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(state_->program, GL_LINK_STATUS, &linked);
    if (!linked) Fail("program does not link");
    // Stays without attributes, since the vertex shader reads none; Decode binds it for its draw
    // call.
    glGenVertexArrays(1, &state_->vertexArray);
}

// Teardown runs in reverse: GL objects go while a context is still current, then the context is
// released and destroyed, and the display is terminated last.
GlDecoder::~GlDecoder() {
    if (state_->context != EGL_NO_CONTEXT) {
        if (state_->program) glDeleteProgram(state_->program);
        if (state_->vertexArray) glDeleteVertexArrays(1, &state_->vertexArray);
        eglMakeCurrent(state_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(state_->display, state_->context);
    }
    if (state_->display != EGL_NO_DISPLAY) eglTerminate(state_->display);
}

bool GlDecoder::Supports(std::uint32_t format) const { return state_->formats.count(format) != 0; }

std::size_t GlDecoder::BlockBytes(std::uint32_t format) {
    return format == kEtc2Rgb || format == kDxt1 ? 8 : 16;
}

std::uint32_t GlDecoder::FormatOf(std::int32_t engineFormat) {
    switch (engineFormat) {
        case 10: return kDxt1;
        case 12: return kDxt5;
        case 25: return kBc7;
        case 45: return kEtc2Rgb;
        case 47: return kEtc2Rgba8;
        default: return 0;
    }
}

double Psnr(ByteSpan a, ByteSpan b, bool withAlpha) {
    if (a.size() != b.size() || a.size() % 4 != 0) throw std::invalid_argument("Psnr: images differ in size");
    double sum = 0;
    std::size_t count = 0;
    // Every fourth byte is alpha. Without it, one pixel that is off by 10 in red has sum 100 and
    // count 3, so the result is 10 * log10(65025 * 3 / 100), about 32.9 dB.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!withAlpha && i % 4 == 3) continue;
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
        ++count;
    }
    // Also covers empty images, and keeps the division below from meeting a zero sum.
    if (count == 0 || sum == 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

std::string GlDecoder::Renderer() const {
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return renderer ? renderer : "";
}

Bytes GlDecoder::Decode(std::uint32_t format, int width, int height, ByteSpan data) {
    if (!Supports(format)) Fail("the driver does not decode format " + std::to_string(format));
    if (width < 1 || height < 1) throw std::invalid_argument("GL oracle: empty texture");
    // Partial blocks at the right and bottom edges count as whole ones: 5 x 3 texels need 2 x 1
    // blocks, which is 16 bytes for kEtc2Rgb and 32 for kBc7.
    const std::size_t blocks = static_cast<std::size_t>((width + 3) / 4) * static_cast<std::size_t>((height + 3) / 4);
    if (data.size() != blocks * BlockBytes(format)) throw std::invalid_argument("GL oracle: data size does not match");

    // Another GlDecoder may have made its own context current since construction, and the program
    // belongs to this one.
    if (!eglMakeCurrent(state_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, state_->context)) {
        Fail("cannot make the context current");
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minification filter expects mipmaps, and with only level 0 uploaded the texture
    // would count as incomplete and not return its texels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, static_cast<GLsizei>(data.size()),
                           data.data());
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        Fail("glCompressedTexImage2D failed with " + std::to_string(error));
    }

    GLuint target = 0;
    glGenRenderbuffers(1, &target);
    glBindRenderbuffer(GL_RENDERBUFFER, target);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target);
    // Remembered instead of thrown at once, so that the cleanup below runs on failure too.
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

    Bytes pixels;
    if (complete) {
        glViewport(0, 0, width, height);
        // Dithering is on by default in GL and could alter the stored values.
        glDisable(GL_BLEND);
        glDisable(GL_DITHER);
        glUseProgram(state_->program);
        glUniform1i(glGetUniformLocation(state_->program, "tex"), 0);
        glBindVertexArray(state_->vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Reading starts at framebuffer row 0, which was filled from texel row 0, so the first
        // blocks come out first and no flip is needed. Formats without alpha read back as 255
        // there.
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        error = glGetError();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &target);
    glDeleteTextures(1, &texture);
    // Errors are raised only now that the temporary objects are gone, so a failed call leaves none
    // behind in the context.
    if (!complete) Fail("the RGBA8 framebuffer is incomplete");
    if (error != GL_NO_ERROR) Fail("drawing or reading back failed with " + std::to_string(error));
    return pixels;
}

}  // namespace vesk::testing
