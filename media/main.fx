//-----------------------------------------------------------------------------
// main.fx: soft shadows from a shadow map.
//
// CreateShadowMap renders the light's view of the scene and stores, per texel, the
// projected depth z/w of the nearest surface (texels no surface covers keep the
// clear value 1.0). ShadowMap lights and textures each mesh and darkens what the
// light cannot see: around the shadow-map position of each pixel it takes twelve
// samples at the offsets g_Offset, each a bilinear-weighted comparison of the four
// nearest texels (percentage-closer filtering), and averages them.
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
// shadow-map texels (more for a wider filter, since the taps reach further across a
// tilted surface), and its depth is pulled towards the light in proportion to the
// surface's slope as the light sees it.
static const float NORMAL_OFFSET_TEXELS = 1.5;
static const float CONSTANT_DEPTH_BIAS = 0.0002;
static const float SLOPE_DEPTH_BIAS = 0.0004;
static const float MAX_SLOPE = 8.0;

// Twelve taps over a disk of radius r lie about 0.5 r apart; a tap's lattice cell a
// little narrower than that lets neighbouring taps overlap without widening the
// penumbra much.
static const float CELL_PER_RADIUS = 0.4;

//-----------------------------------------------------------------------------
// CreateShadowMap
//-----------------------------------------------------------------------------

struct DepthVertex
{
    float4 Position : POSITION;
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
    return float4(Depth.x / Depth.y, 0, 0, 1);
}

//-----------------------------------------------------------------------------
// ShadowMap
//-----------------------------------------------------------------------------

struct SceneVertex
{
    float4 Position  : POSITION;
    float2 TexCoord  : TEXCOORD0;
    float4 ShadowPos : TEXCOORD1;  // shadow-map texture position, times w
    float3 LightZW   : TEXCOORD2;  // light clip z and w (z biased), lattice cell in texels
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
    float radius = FilterRadiusTexels();
    float cell = max(1.0, radius * CELL_PER_RADIUS);
    float reach = NORMAL_OFFSET_TEXELS + radius + cell;
    float4 p = float4(Position.xyz / Position.w + n * (texel * reach * sinTheta), 1);

    float4 light = mul(p, g_mShadowViewProjection);
    o.ShadowPos = mul(p, g_mShadowMatrix);
    // The bias is in units of z/w; times w it is in clip z (divided again per pixel).
    o.LightZW = float3(light.z - light.w * (CONSTANT_DEPTH_BIAS + SLOPE_DEPTH_BIAS * tanTheta),
                       light.w, cell);
    return o;
}

// Fraction of light at texture position uv for a receiver at depth `depth`: four
// comparisons on a lattice of `cell` texels around uv, weighted bilinearly. With a
// cell of one texel this is the usual 2x2 percentage-closer filter; wider filters
// widen the cell with the spacing of the twelve taps, so that neighbouring taps blend
// into one another instead of showing as twelve offset copies of the edge.
float ShadowTap(float2 uv, float depth, float cell)
{
    float2 g = (uv * SHADOW_MAP_SIZE - 0.5) / cell;
    float2 f = frac(g);
    float2 base = ((g - f) * cell + 0.5) / SHADOW_MAP_SIZE;
    float d = cell / SHADOW_MAP_SIZE;
    float s00 = tex2D(ShadowSampler, base).r >= depth ? 1.0 : 0.0;
    float s10 = tex2D(ShadowSampler, base + float2(d, 0)).r >= depth ? 1.0 : 0.0;
    float s01 = tex2D(ShadowSampler, base + float2(0, d)).r >= depth ? 1.0 : 0.0;
    float s11 = tex2D(ShadowSampler, base + float2(d, d)).r >= depth ? 1.0 : 0.0;
    return lerp(lerp(s00, s10, f.x), lerp(s01, s11, f.x), f.y);
}

float4 PS_Scene(float2 TexCoord : TEXCOORD0, float4 ShadowPos : TEXCOORD1, float3 LightZW : TEXCOORD2,
                float3 Normal : TEXCOORD3) : COLOR
{
    float4 albedo = tex2D(TextureSampler, TexCoord);
    float diffuse = saturate(dot(normalize(Normal), g_vLightDir.xyz));

    float light = 1;
    // Only what the light's frustum holds can be in shadow: elsewhere the map knows
    // nothing (its clamped border would draw false shadows).
    if (LightZW.y > 0)
    {
        float depth = LightZW.x / LightZW.y;
        float2 uv = ShadowPos.xy / ShadowPos.w;
        if (depth < 1 && all(uv >= 0) && all(uv <= 1))
        {
            float sum = 0;
            for (int i = 0; i < 12; i++)
                sum += ShadowTap(uv + g_Offset[i].xy, depth, LightZW.z);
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
