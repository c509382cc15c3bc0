/*
 * Turns an FfpKey into GLSL text and then into a linked GL program. BuildFfpProgram takes the two
 * sources from FfpVertexSource and FfpFragmentSource, compiles both and links them; they fit
 * together because both are written from one key and declare the same varyings. FfpKey::Pack
 * reduces that key to a number through the same op mapping, so ops that draw alike pack alike.
 * Nothing is kept between calls, and building needs a current GL context.
 */
#include "platform/d3d9/ffp_program.h"

namespace d3d9gl {

namespace {

// The results run from 1 (DISABLE) to 7 (ADD), which lets Pack store an op in three bits; a result
// above 7 would need a wider field there.
DWORD OpCode(DWORD op) {
    switch (op) {
    case D3DTOP_DISABLE:
    case D3DTOP_SELECTARG1:
    case D3DTOP_SELECTARG2:
    case D3DTOP_MODULATE:
    case D3DTOP_MODULATE2X:
    case D3DTOP_MODULATE4X:
    case D3DTOP_ADD: return op;
    default: return D3DTOP_MODULATE;  // unsupported ops draw as the common case
    }
}

// The text must accept a swizzle, since the caller appends .rgb or .a. The mask drops modifier
// flags such as complement, and an argument not listed reads as zero.
std::string Arg(DWORD arg, int stage) {
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: return "diffuse";
    case D3DTA_CURRENT: return "current";
    case D3DTA_TEXTURE: return "tex" + std::to_string(stage);
    case D3DTA_TFACTOR: return "u_tfactor";
    default: return "vec4(0.0)";
    }
}

// Clamps where the result can pass 1: 0.7 + 0.6 gives 1.0, not 1.3. A plain product of values in
// 0..1 stays in range and needs no clamp.
std::string Op(DWORD op, const std::string& a, const std::string& b) {
    switch (OpCode(op)) {
    case D3DTOP_SELECTARG1: return a;
    case D3DTOP_SELECTARG2: return b;
    case D3DTOP_MODULATE2X: return "clamp(" + a + " * " + b + " * 2.0, 0.0, 1.0)";
    case D3DTOP_MODULATE4X: return "clamp(" + a + " * " + b + " * 4.0, 0.0, 1.0)";
    case D3DTOP_ADD: return "clamp(" + a + " + " + b + ", 0.0, 1.0)";
    default: return a + " * " + b;
    }
}

const char* Compare(DWORD f) {
    switch (f) {
    case D3DCMP_NEVER: return "false";
    case D3DCMP_LESS: return "a < u_alphaRef";
    case D3DCMP_EQUAL: return "a == u_alphaRef";
    case D3DCMP_LESSEQUAL: return "a <= u_alphaRef";
    case D3DCMP_GREATER: return "a > u_alphaRef";
    case D3DCMP_NOTEQUAL: return "a != u_alphaRef";
    case D3DCMP_GREATEREQUAL: return "a >= u_alphaRef";
    default: return "true";
    }
}

GLuint Compile(GLenum type, const std::string& src, std::string* log) {
    const GLuint s = glCreateShader(type);
    const char* p = src.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[2048] = {};
        glGetShaderInfoLog(s, sizeof buf - 1, nullptr, buf);
        *log += buf;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Stages that run: up to the first whose colour op is DISABLE.
int ActiveStages(const FfpKey& key) {
    // Unknown ops count as running, because OpCode turns them into MODULATE. With stage 0 disabled
    // the result is 0 whatever stage 1 holds.
    int n = 0;
    while (n < FfpKey::kStages && OpCode(key.stages[n].colorOp) != D3DTOP_DISABLE) ++n;
    return n;
}

}  // namespace

uint64_t FfpKey::Pack() const {
    uint64_t k = 0;
    // Shifts the earlier fields up and keeps only the low bits of the new one. The fields take 6 +
    // 2 * 23 = 52 of the 64 bits; past 64 the first ones would fall off the top and different keys
    // could collide.
    auto put = [&k](uint64_t v, int bits) { k = (k << bits) | (v & ((1ull << bits) - 1)); };
    put(positionT, 1);
    put(diffuse, 1);
    put(alphaFunc, 4);
    for (const Stage& s : stages) {
        put(OpCode(s.colorOp), 3);
        put(s.colorArg1 & D3DTA_SELECTMASK, 3);
        put(s.colorArg2 & D3DTA_SELECTMASK, 3);
        put(OpCode(s.alphaOp), 3);
        put(s.alphaArg1 & D3DTA_SELECTMASK, 3);
        put(s.alphaArg2 & D3DTA_SELECTMASK, 3);
        // Adding one turns -1 (no set) into 0 and sets 0..7 into 1..8, which fit four bits.
        put(static_cast<uint64_t>(s.texCoord + 1), 4);
        put(s.texture, 1);
    }
    return k;
}

std::string FfpVertexSource(const FfpKey& key) {
    std::string s = "#version 450 core\nlayout(location = 0) in vec4 a_position;\n";
    // Locations 0, 2 and 4 + n are the ones AttribLocation gives to position, COLOR0 and
    // TEXCOORDn; the two places must change together.
    if (key.diffuse) s += "layout(location = 2) in vec4 a_diffuse;\n";
    // Both stages may read the same set, yet it can be declared only once. A texCoord must stay
    // below 8, the size of this array.
    bool used[8] = {};
    for (const FfpKey::Stage& st : key.stages)
        if (st.texCoord >= 0) used[st.texCoord] = true;
    for (int i = 0; i < 8; ++i)
        if (used[i]) s += "layout(location = " + std::to_string(4 + i) + ") in vec4 a_tex" + std::to_string(i) + ";\n";
    s += "uniform vec4 u_viewport;\nout vec4 v_diffuse;\n";
    for (int i = 0; i < FfpKey::kStages; ++i) s += "out vec2 v_tex" + std::to_string(i) + ";\n";
    s += "void main() {\n";
    // The position's w holds 1/w, so the shader inverts it and multiplies by w; GL's divide undoes
    // that, and interpolation comes out perspective-correct. In a 640 x 480 viewport at 0,0, x = 0
    // becomes 0.5 * 2/640 - 1 = -0.9984, the centre of the leftmost pixel.
    if (key.positionT) {
        // Pixel coordinates of the render target, with Direct3D's pixel centres on
        // integers: kPixelShiftX/Y right and down in GL's terms.
        s += "    float w = a_position.w != 0.0 ? 1.0 / a_position.w : 1.0;\n"
             "    vec2 ndc = vec2((a_position.x + " + std::to_string(kPixelShiftX) + " - u_viewport.x) * u_viewport.z - 1.0,\n"
             "                    1.0 - (a_position.y + " + std::to_string(kPixelShiftY) + " - u_viewport.y) * u_viewport.w);\n"
             "    gl_Position = vec4(ndc * w, a_position.z * w, w);\n";
    } else {
        s += "    gl_Position = vec4(a_position.xyz, 1.0);\n";
    }
    s += key.diffuse ? "    v_diffuse = a_diffuse;\n" : "    v_diffuse = vec4(1.0);\n";
    for (int i = 0; i < FfpKey::kStages; ++i) {
        const int tc = key.stages[i].texCoord;
        s += "    v_tex" + std::to_string(i) + " = " + (tc >= 0 ? "a_tex" + std::to_string(tc) + ".xy" : "vec2(0.0)") +
             ";\n";
    }
    s += "}\n";
    return s;
}

std::string FfpFragmentSource(const FfpKey& key) {
    const int active = ActiveStages(key);
    std::string s = "#version 450 core\nin vec4 v_diffuse;\n";
    for (int i = 0; i < FfpKey::kStages; ++i) s += "in vec2 v_tex" + std::to_string(i) + ";\n";
    for (int i = 0; i < active; ++i)
        if (key.stages[i].texture)
            s += "layout(binding = " + std::to_string(i) + ") uniform sampler2D u_sampler" + std::to_string(i) + ";\n";
    s += "uniform float u_alphaRef;\nuniform vec4 u_tfactor = vec4(1.0);\nout vec4 o_color;\n"
         "void main() {\n    vec4 diffuse = v_diffuse;\n    vec4 current = diffuse;\n";
    for (int i = 0; i < active; ++i) {
        const FfpKey::Stage& st = key.stages[i];
        const std::string n = std::to_string(i);
        // A stage with no texture reads white, as Direct3D's does.
        s += "    vec4 tex" + n + " = " + (st.texture ? "texture(u_sampler" + n + ", v_tex" + n + ")" : "vec4(1.0)") +
             ";\n";
        const std::string c = Op(st.colorOp, Arg(st.colorArg1, i) + ".rgb", Arg(st.colorArg2, i) + ".rgb");
        // A disabled alpha op keeps the alpha so far; handed to Op it would come out as a product
        // of the arguments.
        const std::string a = OpCode(st.alphaOp) == D3DTOP_DISABLE
                                  ? std::string("current.a")
                                  : Op(st.alphaOp, Arg(st.alphaArg1, i) + ".a", Arg(st.alphaArg2, i) + ".a");
        s += "    current = vec4(" + c + ", " + a + ");\n";
    }
    // No discard at all without an alpha test: its mere presence costs early depth tests.
    if (key.alphaFunc != D3DCMP_ALWAYS)
        s += "    float a = current.a;\n    if (!(" + std::string(Compare(key.alphaFunc)) + ")) discard;\n";
    s += "    o_color = current;\n}\n";
    return s;
}

GLuint BuildFfpProgram(const FfpKey& key, std::string* log) {
    // Both stages are compiled even if the first fails, and Compile appends, so the log can hold
    // the messages of both.
    const GLuint vs = Compile(GL_VERTEX_SHADER, FfpVertexSource(key), log);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, FfpFragmentSource(key), log);
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return 0;
    }
    const GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // Attached shaders are only marked for deletion here; GL frees them with the program, so the
    // failure path below deletes nothing else.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buf[2048] = {};
        glGetProgramInfoLog(p, sizeof buf - 1, nullptr, buf);
        *log += buf;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

}  // namespace d3d9gl
