struct S { float4 a; };
S g_s;
static const int N = 4;
float g[N];
#define X 1
float4 f(in float4 a : TEXCOORD0, uniform int k, out float b : COLOR1) : COLOR { b = 0; return a; }
