texture T;
sampler S = sampler_state { Texture = (T); BorderColor = float4(1,0,0,1); AddressU = Border; };
