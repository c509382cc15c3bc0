// test
float4x4 g_mWorldViewProjection : WORLDVIEWPROJECTION < string UIName = "wvp"; >;
row_major float4x4 g_mRow;
float4 g_vLightDir = {0.5, 0.5, 0, 0};
float4 g_Offset[12];
bool g_b = true;
texture Texture < string name = "x.bmp"; >;
sampler TexSampler = sampler_state { Texture = <Texture>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; AddressU = Wrap; };
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 col : COLOR0; };
VSOut VS(float4 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0, uniform bool bFlag)
{
  VSOut o;
  o.pos = mul(p, g_mWorldViewProjection);
  o.uv = uv; o.col = bFlag ? g_vLightDir : float4(n, 1);
  return o;
}
float4 PS(float4 col : COLOR0, float2 uv : TEXCOORD0) : COLOR
{
  return col * tex2D(TexSampler, uv);
}
technique T < string x = "y"; >
{
  pass P0 { VertexShader = compile vs_2_0 VS(true); PixelShader = compile ps_2_0 PS(); CullMode = CCW; ZFunc = LessEqual; ColorWriteEnable = RED|GREEN; }
}
