// floor_shaders.h: the floor's GLSL, for when no shader dump of the effect is given.
//
// The effect compiler emits one program per pass; these do the same work: the
// shadow pass writes light-space depth, the scene pass lights, textures and takes
// twelve shadow-map samples. Inputs sit at the device's fixed attribute locations
// (position 0, normal 1, texcoord0 4); parameters live in one uniform block per
// stage and the half-pixel shift in dx9_PixelOffset, as the effect layer has them.
#pragma once

namespace floor_glsl {

constexpr const char* kShadowVS = R"(#version 450 core
layout(location = 0) in vec3 inPosition;
layout(std140, binding = 0) uniform VsGlobals {
    mat4 g_mWorldViewProjection;
};
uniform vec4 dx9_PixelOffset;
out vec2 vDepth;
void main() {
    vec4 p = g_mWorldViewProjection * vec4(inPosition, 1.0);
    vDepth = p.zw;
    gl_Position = vec4(p.xy + dx9_PixelOffset.xy * p.w, p.zw);
}
)";

constexpr const char* kShadowFS = R"(#version 450 core
in vec2 vDepth;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(vDepth.x / vDepth.y); }
)";

constexpr const char* kSceneVS = R"(#version 450 core
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 4) in vec2 inTexCoord;
layout(std140, binding = 0) uniform VsGlobals {
    mat4 g_mWorldViewProjection;
    mat4 g_mShadowViewProjection;
    mat4 g_mShadowMatrix;
    vec4 g_vLightDir;
};
uniform vec4 dx9_PixelOffset;
out vec2 vTexCoord;
out vec4 vShadowTex;
out vec2 vLightDepth;
out float vDiffuse;
void main() {
    vec4 p = vec4(inPosition, 1.0);
    vec4 clip = g_mWorldViewProjection * p;
    vTexCoord = inTexCoord;
    vShadowTex = g_mShadowMatrix * p;
    vLightDepth = (g_mShadowViewProjection * p).zw;
    vDiffuse = max(dot(normalize(inNormal), g_vLightDir.xyz), 0.0);
    gl_Position = vec4(clip.xy + dx9_PixelOffset.xy * clip.w, clip.zw);
}
)";

constexpr const char* kSceneFS = R"(#version 450 core
in vec2 vTexCoord;
in vec4 vShadowTex;
in vec2 vLightDepth;
in float vDiffuse;
layout(std140, binding = 1) uniform PsGlobals {
    vec4 g_Offset[12];
};
layout(binding = 0) uniform sampler2D Texture;
layout(binding = 1) uniform sampler2D ShadowTex;
layout(location = 0) out vec4 outColor;
void main() {
    vec2 tc = vShadowTex.xy / vShadowTex.w;
    float depth = vLightDepth.x / vLightDepth.y - 0.001;
    float lit = 0.0;
    for (int i = 0; i < 12; ++i) lit += texture(ShadowTex, tc + g_Offset[i].xy).r < depth ? 0.0 : 1.0;
    lit *= 1.0 / 12.0;
    vec4 base = texture(Texture, vTexCoord);
    outColor = vec4(base.rgb * (0.3 + 0.7 * vDiffuse * lit), base.a);
}
)";

// Screen-space quads (text, dialogs, preview): pixel positions (row 0 at the top,
// as the targets are laid out), colour, texcoord.
constexpr const char* kQuadVS = R"(#version 450 core
layout(location = 0) in vec4 inPosition;
layout(location = 2) in vec4 inColor;
layout(location = 4) in vec2 inTexCoord;
uniform vec2 uPixelToClip;
out vec4 vColor;
out vec2 vTexCoord;
void main() {
    vColor = inColor;
    vTexCoord = inTexCoord;
    gl_Position = vec4(inPosition.xy * uPixelToClip + vec2(-1.0, 1.0), 0.0, 1.0);
}
)";

constexpr const char* kQuadFS = R"(#version 450 core
in vec4 vColor;
in vec2 vTexCoord;
layout(binding = 0) uniform sampler2D uTexture;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(uTexture, vTexCoord) * vColor; }
)";

}  // namespace floor_glsl
