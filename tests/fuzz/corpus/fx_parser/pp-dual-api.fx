float4 g_A;
BlendState NoBlend { BlendEnable[0] = FALSE; };
DepthStencilState Depth { DepthEnable = TRUE; };
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS() : COLOR { return g_A; }
technique10 T10 { pass P { SetVertexShader(CompileShader(vs_4_0, VS())); SetBlendState(NoBlend, float4(0, 0, 0, 0), 0xFFFFFFFF); } }
technique11 T11 < string x = "y"; > { pass P { SetPixelShader(CompileShader(ps_5_0, PS())); } }
technique T9 { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
