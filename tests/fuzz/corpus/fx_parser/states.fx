technique A < int x = 1; > { pass { ZEnable = USEW; ColorWriteEnable = RED|BLUE; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; FillMode = Wireframe; } pass Q { VertexShader = NULL; } }
