// bom and crlf
#define TWO \
  2
float g_A[TWO];
technique T
{ pass P { ZEnable = TRUE; } }
