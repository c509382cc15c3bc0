//-----------------------------------------------------------------------------
// pcss.fx: contact-hardening soft shadows from a shadow map.
//
// The same techniques, parameters and defines as main.fx, and the same shadow map;
// only the filter differs. main.fx spreads its twelve taps over a disk of a fixed
// radius, so every penumbra is as wide as every other. A light of a real size casts
// a penumbra that grows with the distance from the caster to the receiver: hard
// where a shadow meets its caster, soft far from it. This effect first searches the
// offsets' disk for blockers, takes their mean depth, and from it and the light's
// size (similar triangles) the width of the penumbra at this pixel; the twelve-tap
// filter of main.fx then runs over a disk of that radius.
//
// The slider's radius r sets the light's size: the disk light whose penumbra, from
// the teapot's centre at its start (light depth 4 sqrt 2) onto the ground behind it
// (6 sqrt 2), is r texels wide at the ground (docs/soft-shadow-truth.md). So at that
// pair of depths both effects draw the same width, and this one narrows it towards
// contacts and widens it beyond.
//
// Defines (D3DXMACRO): LIGHT_FACTOR_ONLY makes ShadowMap write the light factor alone
// (0 in shadow, 1 lit) as grey; FULL_FILTER is accepted and changes nothing (the
// blocker search already decides where the taps run).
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


// The depths the slider's radius is measured at (see the top): a blocker and a
// receiver at these light depths get a penumbra of exactly the radius.
static const float REFERENCE_BLOCKER_DEPTH = 5.656854;   // 4 sqrt 2
static const float REFERENCE_RECEIVER_DEPTH = 8.485281;  // 6 sqrt 2
static const float REFERENCE_SPREAD = 1.0 / REFERENCE_BLOCKER_DEPTH - 1.0 / REFERENCE_RECEIVER_DEPTH;

// The nearest light depth a caster of this scene stands at: the blocker search
// reaches as far as a blocker that near could shade this pixel from.
static const float NEAREST_CASTER_DEPTH = 4.0;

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
    float2 Light     : TEXCOORD2;  // light view depth (clip w), the slider's radius in texels
    float3 Normal    : TEXCOORD3;  // object space
};

// The slider's radius in shadow-map texels, from the widest tap.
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
    o.Light = float2(mul(Position, g_mShadowViewProjection).w, FilterRadiusTexels());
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
// texels, weighted bilinearly, each against the receiver's plane at that texel (as
// main.fx takes them).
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

// The receiver's biased depth at texture offset o (its plane, less the reach bias).
float ReceiverAt(float2 o, float biased, float2 gradient, float cell)
{
    float reach = length(o) * SHADOW_MAP_SIZE + cell;
    return biased - REACH_DEPTH_BIAS * reach + dot(gradient, o);
}

// Mean stored depth of the blockers the search finds over the offsets' disk scaled to
// `searchTexels` (and the pixel's own texel), or -1 when it finds none.
float BlockerDepth(float2 uv, float biased, float2 gradient, float radius, float searchTexels)
{
    float scale = searchTexels / radius;
    float centre = tex2Dlod(ShadowSampler, float4(uv, 0, 0)).r;
    bool centreBlocks = centre < ReceiverAt(float2(0, 0), biased, gradient, 1);
    float sum = centreBlocks ? centre : 0;
    float count = centreBlocks ? 1 : 0;
    for (int i = 0; i < 12; i++)
    {
        float2 o = g_Offset[i].xy * scale;
        float stored = tex2Dlod(ShadowSampler, float4(uv + o, 0, 0)).r;
        bool blocks = stored < ReceiverAt(o, biased, gradient, 1);
        sum += blocks ? stored : 0;
        count += blocks ? 1 : 0;
    }
    return count > 0 ? sum / count : -1;
}

// The twelve taps of main.fx over a disk of `penumbra` texels (g_Offset's disk, whose
// radius is `radius`, scaled), each a lattice cell wide enough to blend into its
// neighbours and drawn in so that the whole filter stays within the disk.
float FilterOver(float2 uv, float biased, float2 gradient, float radius, float penumbra)
{
    float cell = max(1.0, penumbra * CELL_PER_RADIUS);
    float spread = penumbra > 0 ? saturate((penumbra + 1 - cell) / penumbra) : 1;
    float scale = penumbra / radius * spread;
    float sum = 0;
    for (int i = 0; i < 12; i++)
    {
        float2 o = g_Offset[i].xy * scale;
        sum += ShadowTap(uv + o, ReceiverAt(o, biased, gradient, cell), gradient, cell);
    }
    return sum / 12;
}

// Fraction of light reaching the receiver at shadow-map position uv, whose light view
// depth is `viewDepth`: blockers first, then the filter over their penumbra.
float LightFactor(float2 uv, float viewDepth, float biased, float2 gradient, float radius)
{
    if (radius <= 0)
        return ShadowTap(uv, biased, gradient, 1);
    float searchTexels = radius * max(0, 1 / NEAREST_CASTER_DEPTH - 1 / viewDepth) / REFERENCE_SPREAD;
    float blocker = BlockerDepth(uv, biased, gradient, radius, max(searchTexels, 1));
    if (blocker < 0)
        return 1;
    float blockerDepth = LIGHT_NEAR + blocker * (LIGHT_FAR - LIGHT_NEAR);
    float penumbra = radius * max(0, 1 / blockerDepth - 1 / viewDepth) / REFERENCE_SPREAD;
    return FilterOver(uv, biased, gradient, radius, clamp(penumbra, 0, max(searchTexels, 1)));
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

float4 PS_Scene(float2 TexCoord : TEXCOORD0, float4 ShadowPos : TEXCOORD1, float2 Light : TEXCOORD2,
                float3 Normal : TEXCOORD3) : COLOR
{
    float4 albedo = tex2D(TextureSampler, TexCoord);
    float diffuse = saturate(dot(normalize(Normal), g_vLightDir.xyz));

    // Derivatives first, while every pixel of the quad takes the same path.
    float2 uv = ShadowPos.xy / ShadowPos.w;
    float depth = StoredDepth(Light.x);
    float2 gradient = DepthGradient(uv, depth);
    float biased = BiasedDepth(depth, gradient);

    float light = 1;
    // Only what the light's frustum holds can be in shadow: elsewhere the map knows
    // nothing (its clamped border would draw false shadows).
    if ((diffuse > 0 || ShadeEverywhere()) && ShadowPos.w > 0 && depth > 0 && depth < 1 && all(uv >= 0) &&
        all(uv <= 1))
        light = LightFactor(uv, Light.x, biased, gradient, Light.y);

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
