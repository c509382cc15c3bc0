//---
float PS_() {
return f--
a}
//-----
struct SceneVertex
{ar};
SceneVertex VS_Scene(float TD0)
{c}
float4 PS_Scene(f2 T) :OOR{ }technique {
 pass{
  VertexShader = compile vs_2 VS_Scene();   PixelShader =compile ps_2_ PS_Scene();
}
}
