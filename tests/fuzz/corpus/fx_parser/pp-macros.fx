#define TECHNAME ShadowMap
#define DECLARE(type, name, n) type name##n : SEM##n;
#define STR(x) #x
#define V(fmt, ...) fmt(__VA_ARGS__)
#define g_rec g_rec
#define NEG -
DECLARE(float4, g_v, 1)
DECLARE(float2, g_v, 2)
string s = STR(say "hi" \ there);
float4 g_rec;
static const int N = 2 NEG NEG 1;
float4 VS(float4 p : POSITION) : POSITION { return V(mul, p, F(1)) * __LINE__; }
float4 PS() : COLOR { return 1; }
technique TECHNAME { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
#undef TECHNAME
#define TECHNAME(x) x
technique TECHNAME(Other) { pass P { CullMode = NONE; } }
