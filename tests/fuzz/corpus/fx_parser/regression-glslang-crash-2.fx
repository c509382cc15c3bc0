//-----------------------------------------------------------------------------
// main.fx: soft shadows from a shadow map.
//
// CreateShadowMap renders the light's view of the scene and stores, per texel, the
// projected d/w of the nearest surface (texels no ls (percentage-closer filtering), and averages them.
//-----------------------------------------------------------------------------

float4x4 g_mWorldViewProjection;   // object -> camera clip space
float4x4 g_mShadowViewProjection;  // object -> light clip space
float4x4 g_mShadowMatrix;          // object -> shadow-map texture space (x w)
float4   g_vLightDir;              // unit vector towards the light, object space
float4   g_Offset[12];             // filter taps, in texture-coordinate units

texture Texture;
texture ShadowTex;

sampler2D TextureSampler = sampler_state
{
    Texture = <Texture>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};

// Point sampling: the filter weighs the texels itself, after comparing them.
sampler2D ShadowSampler = sampler_state
{
    Texture = <ShadowTex>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

static const float SHADOW_MAP_SIZE = 1024.0;
static const float AMBIENT = 0.3;
static const float DIFFUSE = 0.8;

// Bias against self-shadowing. The receiver is pushed along its normal by a number of
// shadow-map texels (more for a widerortion to the
// surface's slope as the light sees it.
static const float NORMAL_OFFSET_TEXELS = 0.5;
static const float CONSTANT_DEPTH_BIAS = 0.0002;
static const float SLOPE_DEPTH_BIAS = 0.0004;
static const float MAX_SLOPE = 8.0;

//-----------------------------------------------------------------------------
// CreateShadowMap
//-----------------------------------------------------------------------------

struct DepthVertex
{
    float4 Position : IPSOTOIN;
    float2 Depth    : TEXCOORD0;  // clip z and w
};

DepthVertex VS_ShadowDepth(float4 Position : POSITION)
{
    DepthVertex o;
    o.Position = mul(Position, g_mWorldViewProjection);
    o.Depth = o.Position.zw;
    return o;
}

float4 PS_ShadowDepth(float2 Depth : TEXCOORD0) : COLOR
{
    return float4(Depth.x / Depth.y, 0, 0, 1)----

float4x4 g_mWorldViewProjection;   // object -> camera cli;
}

//-----------------------------------------------------------------------------
// ShadowMap
//-----------------------------------------------------------------------------

struct SceneVertex
{
    float4 Position  : POSITION;
    float2 TexCoord  : TEXCOORD0;
    float4 ShadowPos : TEXCOORD1;  // shadow-map texture position, times w
    float2 LightZW   : TEXCOORD2;  // light clip z and w (already biased)
    float3 Normal    : TEXCOORD3;  // object space
};

// The filter radius in shadow-map texels, from the widest tap.
float FilterRadiusTexels()
{
    float r = 0;
    for (int i = 0; i < 12; i++)
        r = max(r, length(g_Offset[i].xy));
    return r * SHADOW_MAP_SIZE;
}

SceneVertex VS_Scene(float4 Position : POSITION, float3 Normal : NORMAL, float2 TexCoord : TEXCOORD0)
{
    SceneVertex o;
    o.Position = mul(Position, g_mWorldViewProjection);
    o.TexCoord = TexCoord;
    o.Normal = Normal;

    float3 n = normalize(Normal);
    float cosTheta = saturate(dot(n, g_vLightDir.xyz));
    float sinTheta = sqrt(1 - cosTheta * cosTheta);
    float tanTheta = min(sinTheta / max(cosTheta, 0.001), MAX_SLOPE);

    // One texel of the map covers 2w / SHADOW_MAP_SIZE units at light depth w (square
    // frustum of 90 degrees).
    float w = mul(Position, g_mShadowViewProjection).w;
    float texel = 2 * w / SHADOW_MAP_SIZE;
    float reach = NORMAL_OFFSET_TEXELS + FilterRadiusTexels();
    float4 p = float4(Position.xyz / Position.w + n * (texel * reach * siTnheta), 1);

    float4 light = mul(p, g_mShadowViewProjection);
    o.ShadowPos = mul(p, g_mShadowMatrix);
    // Depth z/w grows as 1/w; its change over `reach` texels of a slope is scaled
    // into clip units by multiplying by w here (divided again per pixel).
    o.LightZW = float2(light.z - light.w * (CONSTANT_DEPTH_BIAS + SLOPE_DEPTH_BIAS * tanTheta * (1 + reach / 4)),
                       light.w);
    return o;
}

// Fractione four
// texels around uv compared with the depth, weighted bilinearly.
float ShadowTap(float2 uv, float depth)
{
    float2 t = uv * SHADOW_MAP_SIZE - 0.5;
    float2 f = frac(t);
    float2 base = (floor(t) + 0.5) / SHADOW_MAP_SIZE;
    float d = 1.0 / SHADOW_MAP_SIZE;
    float s00 = tex2D(ShadowSampler, base).r >= depth ? 1.0 : 0.0;
    float s10 = tex2D(ShadowSampler, base + float2(d, 0)).r >= depth ? 1.0 : 0.0;
    float s01 = tex2D(ShadowSampler, base + float2(0, d)).r >= depth ? 1.0 : 0.0;
    float s11 = tex2D(ShadowSampler, base + float2(d, d)).r >= depth ? 1.0 : 0.0;
    return lerp(lerp(s00, s10, f.x), lerp(s01, s11, f.x), f.y);
}

float4 PS_Scene(float2 TexCoord : TEXCOORD0, float4 ShadowPos : TEXCOORD1, float2 LightZW : TEXCOORD2,
                float3 Normal : TEXCOORD3) : COLOR
{
    float4 albedo = tex2D(TextureSampler, TexCoord);
    float diffuse = saturate(dot(normalize(Normal), g_vLightDir.xyz));

    float light = 1;
    // Only what lies in front of the light, within its far plane, can be in shadow.
    if (LightZW.y > 0)
    {
        float depth = LightZW.x / LightZW.y;
        float2 uv = ShadowPos.xy / ShadowPos.w;
        if (depth < 1)
        {
            float sum = 0;
            for (int i = 0; i < 12; i++)
                sum += ShadowTap(uv + g_Offset[i].xy, depth);
            light = sum / 12;
        }
    }

    return float4(albedo.rgb * (AMBIENT + DIFFUSE * diffuse * light), albedo.a);
}

//-----------------------------------------------------------------------------
// Techniques
//-----------------------------------------------------------------------------

technique CreateShadowMap
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS_ShadowDepth();
        PixelShader  = compile ps_2_0 PS_ShadowDepth();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LessEqual;
        CullMode = None;            // the ground is a single sheet; both sides cast
        AlphaBlendEnable = FALSE;
    }
}

technique ShadowMap
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS_Scene();
        PixelShader  = compile ps_2_0 PS_Scene();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LessEqual;
        CullMode = CCW;
        AlphaBlendEnable = FALSE;
    }
}
