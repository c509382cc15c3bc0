#if 0
float4 g_Dead;
technique Dead { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
#endif
#ifdef FUZZ
float4 g_C;
#else
float3 g_C;
#endif
#if defined(FUZZ) && FUZZ + 1 == 2 && !defined(NOPE) ? (1 << 3) % 5 : 0
float g_e;
#elif -1 < 0u || ~0 >> 1
float g_f;
#else
float g_g;
#endif
#ifndef FUZZ
#error never
#endif
#line 40 "other.fx"
float4 VS(float4 p : POSITION) : POSITION { return p * g_C.x; }
float4 PS() : COLOR { return 1; }
