#include "a.fxh"
#include "a.fxh"
sampler S = sampler_state { Texture = <g_Tex>; MinFilter = Linear; };
#define LOOP "loop.fxh"
#ifdef NEVER
#include LOOP
#endif
#include <missing.fxh>
