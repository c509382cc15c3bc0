//-----------------------------------------------------------------------------
// main.fx: soft shadows from a shadow map.
//
// CreateShadowMap renders the light's view of the scene and stores, per texel, the
// distance of the nearest surface along the light's view axis, scaled from the
// light's near plane (0) to its far plane (1); texels no surface covers keep the
// clear value 1.0. The depth is linear, so its precision is the same near and far,
// and the map reads as a picture of the scene's shape.
//
// ShadowMap lights and textures each mesh and darkens what the light cannot see:
// around the shadow-map position of each pixel it takes twelve samples at the
// offsets g_Offset, each a bilinear-weighted comparison of four texels
// (percentage-closer filtering), and averages them; each pixel of a 2x2 quad takes one
// of four of them first, and all twelve only where the quad's four disagree (a
// penumbra). Each comparison is made against
// the receiver's own plane at that texel (receiver-plane depth bias), so the bias
// does not grow with the filter and contact shadows stay attached.
//
// Defines (D3DXMACRO) for tests: LIGHT_FACTOR_ONLY makes ShadowMap write the light
// factor alone (0 in shadow, 1 lit) as grey, for comparing the shadow with the
// geometry; FULL_FILTER takes all twelve samples everywhere.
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

// Point sampling: the filter weighs the texels itself, after comparing them. Its
// lookups name the map's one level (tex2Dlod): they sit in branches that neighbouring
// pixels may take differently, where the derivatives a level choice needs are
// undefined.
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

// The light's depth range (its projection's near and far planes): stored depth is
// (view depth - LIGHT_NEAR) / (LIGHT_FAR - LIGHT_NEAR).
static const float LIGHT_NEAR = 1.0;
static const float LIGHT_FAR = 20.0;

// Bias against self-shadowing, in stored-depth units (1 = the light's whole range).
// Each comparison is made against the receiver's plane, so what is left is small: a
// constant for the rounding of the map, a part proportional to how fast the depth
// changes from one texel to the next (the plane's estimate from screen-space
// derivatives), and for each tap a part proportional to how far it reaches from the
// pixel. The plane is exact only on the triangle under the pixel: a tap that reaches
// across a crease of a faceted surface meets a neighbour that bends away from it, by
// a few millimetres per texel on the ground. Occluders that cast contact shadows stand
// far further off the plane than that.
static const float CONSTANT_DEPTH_BIAS = 0.0001;
static const float SLOPE_DEPTH_BIAS = 0.5;        // texels of depth slope
static const float REACH_DEPTH_BIAS = 0.0003;     // per texel of a tap's reach
// A receiver seen edge-on by the light has an unbounded slope: cap it (per texel).
static const float MAX_DEPTH_SLOPE = 0.01;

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
    float  Depth    : TEXCOORD0;  // view depth (clip w)
};

float StoredDepth(float viewDepth)
{
    return (viewDepth - LIGHT_NEAR) / (LIGHT_FAR - LIGHT_NEAR);
}

DepthVertex VS_ShadowDepth(float4 Position : POSITION)
{
    DepthVertex o;
    o.Position = mul(Position, g_mWorldViewProjection);
    o.Depth = o.Position.w;
    return o;
}

float4 PS_ShadowDepth(float Depth : TEXCOORD0) : COLOR
{
    return float4(StoredDepth(Depth), 0, 0, 1);
}

//-----------------------------------------------------------------------------
// ShadowMap
//-----------------------------------------------------------------------------

struct SceneVertex
{
    float4 Position  : POSITION;
    float2 TexCoord  : TEXCOORD0;
    float4 ShadowPos : TEXCOORD1;  // shadow-map texture position, times w
    float3 Light     : TEXCOORD2;  // light view depth (clip w), lattice cell in texels, tap spread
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
    o.ShadowPos = mul(Position, g_mShadowMatrix);

    // A cell wider than a texel reaches beyond its tap: the taps are drawn in by that
    // much, so that the whole filter stays within g_Offset's disk and the texel that a
    // bilinear tap spans.
    float radius = FilterRadiusTexels();
    float cell = max(1.0, radius * CELL_PER_RADIUS);
    float spread = radius > 0 ? saturate((radius + 1 - cell) / radius) : 1;
    o.Light = float3(mul(Position, g_mShadowViewProjection).w, cell, spread);
    return o;
}

// How the receiver's stored depth changes with the shadow-map texture position, from
// the screen-space derivatives of both (the receiver's plane as the light sees it).
float2 DepthGradient(float2 uv, float depth)
{
    float2 uvX = ddx(uv);
    float2 uvY = ddy(uv);
    float zX = ddx(depth);
    float zY = ddy(depth);
    float det = uvX.x * uvY.y - uvX.y * uvY.x;
    float2 g = float2(uvY.y * zX - uvX.y * zY, uvX.x * zY - uvY.x * zX) / (abs(det) > 1e-12 ? det : 1e-12);
    float maxSlope = MAX_DEPTH_SLOPE * SHADOW_MAP_SIZE;
    return clamp(g, -maxSlope, maxSlope);
}

// Fraction of light at texture position uv: four comparisons on a lattice of `cell`
// texels around uv, weighted bilinearly, each against the receiver's depth at that
// texel (`depth` at uv, changing by `gradient` per texture unit). With a cell of one
// texel this is the usual 2x2 percentage-closer filter; wider filters widen the cell
// with the spacing of the twelve taps, so that neighbouring taps blend into one
// another instead of showing as twelve offset copies of the edge.
float ShadowTap(float2 uv, float depth, float2 gradient, float cell)
{
    float2 g = (uv * SHADOW_MAP_SIZE - 0.5) / cell;
    float2 f = frac(g);
    float2 base = ((g - f) * cell + 0.5) / SHADOW_MAP_SIZE;
    float d = cell / SHADOW_MAP_SIZE;
    float z00 = depth + dot(gradient, base - uv);
    float zX = gradient.x * d;
    float zY = gradient.y * d;
    float s00 = tex2Dlod(ShadowSampler, float4(base, 0, 0)).r >= z00 ? 1.0 : 0.0;
    float s10 = tex2Dlod(ShadowSampler, float4(base + float2(d, 0), 0, 0)).r >= z00 + zX ? 1.0 : 0.0;
    float s01 = tex2Dlod(ShadowSampler, float4(base + float2(0, d), 0, 0)).r >= z00 + zY ? 1.0 : 0.0;
    float s11 = tex2Dlod(ShadowSampler, float4(base + float2(d, d), 0, 0)).r >= z00 + zX + zY ? 1.0 : 0.0;
    return lerp(lerp(s00, s10, f.x), lerp(s01, s11, f.x), f.y);
}

// The receiver's depth less the part of the bias that is the same for every tap.
float BiasedDepth(float depth, float2 gradient)
{
    float slope = (abs(gradient.x) + abs(gradient.y)) / SHADOW_MAP_SIZE;
    return depth - CONSTANT_DEPTH_BIAS - SLOPE_DEPTH_BIAS * slope;
}

// One tap of the filter at `offset` (a g_Offset value), drawn in by `spread`.
float FilterTapAt(float2 offset, float2 uv, float biased, float2 gradient, float cell, float spread)
{
    float2 o = offset * spread;
    float reach = length(o) * SHADOW_MAP_SIZE + cell;
    return ShadowTap(uv + o, biased - REACH_DEPTH_BIAS * reach + dot(gradient, o), gradient, cell);
}

// The probe: each pixel of a 2x2 quad takes one of four taps spread round the disk
// (9, 3, 1 and 7, about a quarter turn apart), a different one for each place in the
// quad (VPOS: even or odd column and row).
static const int PROBE_TAPS[4] = {9, 3, 1, 7};

float2 ProbeOffset(float2 vpos)
{
    float2 q = step(0.5, frac(vpos * 0.5));
    return g_Offset[PROBE_TAPS[(int)(q.x + 2 * q.y)]].xy;
}

// True where the quad's four probes agree, wholly lit or wholly shadowed: the pixel
// is then outside any penumbra, and the other taps would agree too. The differences
// across the quad show the neighbours' probes: ddx the one beside, ddy the one above
// or below, ddx of ddy the one across. (That holds where differences are taken per
// row and column of the quad, as llvmpipe and most hardware take them; where there is
// one per quad, a pixel sees three of the four.)
bool QuadAgrees(float probe)
{
    float dx = ddx(probe);
    float dy = ddy(probe);
    return (probe == 0 || probe == 1) && dx == 0 && dy == 0 && ddx(dy) == 0;
}

bool ProbesDecide()
{
#ifdef FULL_FILTER
    return false;
#else
    return true;
#endif
}

// Fraction of light reaching the receiver at shadow-map position uv: the probe's value
// where the quad agrees, else the average of the twelve taps. The taps sit in a loop
// whose condition holds that test, not in an `if` block: a software rasteriser that
// runs both sides of a branch under a mask (llvmpipe) still leaves a loop once none of
// its pixels is in it.
float LightFactor(float probe, bool agrees, float2 uv, float biased, float2 gradient, float cell, float spread)
{
    bool twelve = !ProbesDecide() || !agrees;
    float sum = 0;
    for (int i = 0; twelve && i < 12; i++)
        sum += FilterTapAt(g_Offset[i].xy, uv, biased, gradient, cell, spread);
    return twelve ? sum / 12 : probe;
}

// The light factor only matters where the diffuse term it scales does (a pixel the
// light cannot reach by its normal is unlit either way), except when it is the output.
bool ShadeEverywhere()
{
#ifdef LIGHT_FACTOR_ONLY
    return true;
#else
    return false;
#endif
}

float4 PS_Scene(float2 TexCoord : TEXCOORD0, float4 ShadowPos : TEXCOORD1, float3 Light : TEXCOORD2,
                float3 Normal : TEXCOORD3, float2 vpos : VPOS) : COLOR
{
    float4 albedo = tex2D(TextureSampler, TexCoord);
    float diffuse = saturate(dot(normalize(Normal), g_vLightDir.xyz));

    // Derivatives and the probe first, while every pixel of the quad takes the same path.
    float2 uv = ShadowPos.xy / ShadowPos.w;
    float depth = StoredDepth(Light.x);
    float2 gradient = DepthGradient(uv, depth);
    float biased = BiasedDepth(depth, gradient);
    float probe = FilterTapAt(ProbeOffset(vpos), uv, biased, gradient, Light.y, Light.z);
    bool agrees = QuadAgrees(probe);

    float light = 1;
    // Only what the light's frustum holds can be in shadow: elsewhere the map knows
    // nothing (its clamped border would draw false shadows).
    if ((diffuse > 0 || ShadeEverywhere()) && ShadowPos.w > 0 && depth > 0 && depth < 1 && all(uv >= 0) &&
        all(uv <= 1))
        light = LightFactor(probe, agrees, uv, biased, gradient, Light.y, Light.z);

#ifdef LIGHT_FACTOR_ONLY
    return float4(light, light, light, 1);
#else
    return float4(albedo.rgb * (AMBIENT + DIFFUSE * diffuse * light), albedo.a);
#endif
}

//-----------------------------------------------------------------------------
// Techniques
//-----------------------------------------------------------------------------

technique CreateShadowMap
{
    pass P0
    {
        VertexShader = compile vs_3_0 VS_ShadowDepth();
        PixelShader  = compile ps_3_0 PS_ShadowDepth();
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
        VertexShader = compile vs_3_0 VS_Scene();
        PixelShader  = compile ps_3_0 PS_Scene();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LessEqual;
        CullMode = CCW;
        AlphaBlendEnable = FALSE;
    }
}
