//-
struct SceneVertex
{
};float F(){m(e--E}SceneVertex VS_Scene(){}float4 PS_Scene(f m) : C{}technique {pass {VertexShader = compile vs_2_ VS_Scene(); PixelShader =compile ps_ PS_Scene();}
}
