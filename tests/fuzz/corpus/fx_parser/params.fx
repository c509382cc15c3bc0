float4x4 m : WVP < string a = "b"; float c = 1; >;
row_major float3x4 r;
bool b[2] = {true, false};
